#pragma once
// The error of the site operations, shown to the user after "Error: ". Errors of other subsystems
// become an AppError through free functions that live in those subsystems, so this library depends
// on none of them; only the source error's display text survives.
#include <string>
#include <utility>

namespace fennox {

class AppError {
public:
    enum class Kind {
        NotFound,
        Conflict,
        Validation,
        PortBusy,
        Runtime,
        Tls,
        Provision,
        Service,
        Internal,
        Interrupted,
        UserPath,
    };

    static AppError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static AppError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
    static AppError validation(std::string text) { return {Kind::Validation, std::move(text)}; }
    // `range` is the search that ran out, "{first}..={last}"; empty when it is not known.
    static AppError port_busy(std::string range = {}) { return {Kind::PortBusy, std::move(range)}; }
    static AppError runtime(std::string text) { return {Kind::Runtime, std::move(text)}; }
    static AppError tls(std::string text) { return {Kind::Tls, std::move(text)}; }
    static AppError provision(std::string text) { return {Kind::Provision, std::move(text)}; }
    static AppError service(std::string text) { return {Kind::Service, std::move(text)}; }
    static AppError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
    // A changing command stopped at a safe point because SIGINT or SIGTERM came.
    static AppError interrupted(std::string text) { return {Kind::Interrupted, std::move(text)}; }
    // A path the user gave that the system refuses (a folder that cannot be written, a file that
    // does not exist or cannot be read): the user's to change, no fault of fennox. The text names
    // the command, the path and the system's reason.
    static AppError user_path(std::string text) { return {Kind::UserPath, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text (for PortBusy the range searched, or empty).
    const std::string& text() const { return text_; }
    // The display text, such as "not found: site 3", "no free port available" or, with the range
    // searched, "no free port available in range 61536..=61535". Conflict and UserPath texts are
    // whole sentences ("domain blog.local already exists") and stand alone.
    std::string message() const;
    // The variant's name followed by its payload, for logs and test failures.
    std::string debug() const;

    friend bool operator==(const AppError&, const AppError&) = default;

private:
    AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace fennox
