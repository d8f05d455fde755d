#pragma once
// The error of the local certificate authority. Callers outside it keep only the display text.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

namespace fennox::ca {

class CaError {
public:
    enum class Kind {
        Io,     // "io: {}"
        Gen,    // "certificate generation failed: {}"
        Trust,  // "trust install failed: {}" (for a trust-store installation; nothing here makes it)
    };

    // An operating-system error on a file or folder: "io: {path}: {os error text}".
    static CaError io(const std::filesystem::path& path, int errnum);
    static CaError gen(std::string text);
    static CaError trust(std::string text);
    // A failure of the certificate generator (OpenSSL): `what` followed by OpenSSL's own texts,
    // taken from (and clearing) this thread's OpenSSL error queue.
    static CaError from_generation(std::string_view what);

    Kind kind() const { return kind_; }
    // The payload: the text after the variant's prefix.
    const std::string& text() const { return text_; }
    // The display text, such as "certificate generation failed: invalid DNS name".
    std::string message() const;
    // The variant's name followed by its payload, such as `Gen("invalid DNS name")`.
    std::string debug() const;

    friend bool operator==(const CaError&, const CaError&) = default;

private:
    CaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The site operations' form of a certificate-authority error: AppError Tls with the display text.
AppError to_app_error(const CaError& error);

}  // namespace fennox::ca
