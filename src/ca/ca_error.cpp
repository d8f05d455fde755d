/*
 * Builds the certificate authority's errors and renders them. An error stores only its kind and
 * payload; the prefix is added when the display text is asked for, so the payload must not carry
 * it already. Generation failures also collect what OpenSSL left in its queue.
 */
#include "ca/ca_error.hpp"

#include <fmt/format.h>
#include <openssl/err.h>

#include "platform/os_error.hpp"

namespace fennox::ca {

namespace {

struct KindInfo {
    const char* name;
    const char* prefix;
};

KindInfo info(CaError::Kind kind) {
    switch (kind) {
        case CaError::Kind::Io: return {"Io", "io: "};
        case CaError::Kind::Gen: return {"Gen", "certificate generation failed: "};
        case CaError::Kind::Trust: return {"Trust", "trust install failed: "};
    }
    // Reached only by a value outside the enumerators, which then reads as Gen.
    return {"Gen", "certificate generation failed: "};
}

// Every entry of the OpenSSL error queue, oldest (usually the cause) first, joined by ", ".
std::string drain_openssl_errors() {
    std::string out;
    // ERR_get_error removes the entry it returns and gives 0 once the queue is empty, which ends
    // the loop.
    while (unsigned long code = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(code);
        std::string text = reason ? reason : fmt::format("error {:#x}", code);
        if (out.find(text) != std::string::npos) continue;  // nested decoders repeat themselves
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

}  // namespace

CaError CaError::io(const std::filesystem::path& path, int errnum) {
    return {Kind::Io, fmt::format("{}: {}", path.string(), platform::os_error_text(errnum))};
}

CaError CaError::gen(std::string text) { return {Kind::Gen, std::move(text)}; }

CaError CaError::trust(std::string text) { return {Kind::Trust, std::move(text)}; }

CaError CaError::from_generation(std::string_view what) {
    std::string detail = drain_openssl_errors();
    // With nothing queued, `what` stands alone, without a dangling ": ".
    if (detail.empty()) return gen(std::string(what));
    return gen(fmt::format("{}: {}", what, detail));
}

std::string CaError::message() const { return info(kind_).prefix + text_; }

// {:?} quotes the payload and escapes quotes and control characters in it.
std::string CaError::debug() const { return fmt::format("{}({:?})", info(kind_).name, text_); }

AppError to_app_error(const CaError& error) { return AppError::tls(error.message()); }

}  // namespace fennox::ca
