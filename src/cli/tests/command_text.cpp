/*
 * Writes a parsed command as one line of text: the command's name, then its fields as "
 * field=value". A visitor picks the fields for the command's type and feeds them to a builder that
 * appends them in call order.
 */
#include "command_text.hpp"

#include <optional>

namespace fennox::cli {

namespace {

// Each call operator returns the line itself, so fields can be chained: l("name",
// c.name)("version", c.version).
class Line {
public:
    explicit Line(const Command& command) : text_(command_name(command)) {}
    Line& operator()(std::string_view field, const std::string& value) {
        text_ += " " + std::string(field) + "='" + value + "'";
        return *this;
    }
    // An absent value is written none without quotes, so it differs from the text 'none', which
    // keeps them.
    Line& operator()(std::string_view field, const std::optional<std::string>& value) {
        if (value) return (*this)(field, *value);
        text_ += " " + std::string(field) + "=none";
        return *this;
    }
    // A string literal passed as value would land here, since pointer to bool beats the conversion
    // to std::string. Pass a std::string for text.
    Line& operator()(std::string_view field, bool value) {
        text_ += " " + std::string(field) + "=" + (value ? "true" : "false");
        return *this;
    }
    // Takes exactly std::size_t. A plain int would be ambiguous between this overload and the bool
    // one.
    Line& operator()(std::string_view field, std::size_t value) {
        text_ += " " + std::string(field) + "=" + std::to_string(value);
        return *this;
    }
    std::string text() const { return text_; }

private:
    std::string text_;
};

// One overload for each command type and no catch-all, so a type added to Command does not compile
// here until its fields are listed. The operators are const yet still append, because `l` is a
// reference to the caller's line.
struct Fields {
    Line& l;
    void operator()(const Info&) const {}
    void operator()(const List&) const {}
    void operator()(const Create& c) const {
        l("name", c.name)("php", c.php)("wp", c.wp)("title", c.title)("admin_user", c.admin_user)(
            "admin_pass", c.admin_pass)("admin_email", c.admin_email);
    }
    void operator()(const Start& c) const { l("name", c.name); }
    void operator()(const Stop& c) const { l("name", c.name); }
    void operator()(const Delete& c) const { l("name", c.name); }
    void operator()(const Php& c) const { l("name", c.name)("version", c.version); }
    void operator()(const Wp& c) const { l("name", c.name)("version", c.version); }
    void operator()(const Db& c) const { l("name", c.name)("engine", c.engine)("version", c.version); }
    void operator()(const Server& c) const { l("name", c.name)("server", c.server); }
    void operator()(const Adminer& c) const { l("name", c.name); }
    void operator()(const Domain& c) const { l("name", c.name)("domain", c.domain); }
    void operator()(const Https& c) const { l("name", c.name)("state", c.state); }
    void operator()(const Access& c) const { l("name", c.name); }
    void operator()(const FixAccess& c) const { l("name", c.name); }
    void operator()(const Login& c) const { l("name", c.name)("user", c.user); }
    void operator()(const Blueprints& c) const { l("save", c.save)("php", c.php)("wp", c.wp); }
    void operator()(const Export& c) const { l("name", c.name)("dest", c.dest); }
    void operator()(const Import& c) const { l("zip", c.zip)("name", c.name); }
    void operator()(const Prune& c) const { l("yes", c.yes); }
    void operator()(const Versions& c) const { l("what", c.what)("limit", c.limit); }
};

}  // namespace

// The visitor writes into `line` through its reference, so the text is read only after the visit.
std::string describe(const Command& command) {
    Line line(command);
    std::visit(Fields{line}, command);
    return line.text();
}

void PrintTo(const Command& command, std::ostream* out) { *out << describe(command); }

}  // namespace fennox::cli
