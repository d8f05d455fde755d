/*
 * Builds the single reply of a run and turns it into an exit status and JSON text. Both read the
 * same variant, so the status and the printed reply cannot disagree about success.
 */
#include "helper/response.hpp"

namespace fennox::helper {

HelperResponse HelperResponse::ok(std::string action, bool changed, nlohmann::ordered_json detail) {
    return HelperResponse{Ok{std::move(action), changed, std::move(detail)}};
}

HelperResponse HelperResponse::error(std::string action, HelperErrorCode code, std::string message) {
    return HelperResponse{Error{std::move(action), code, std::move(message)}};
}

int HelperResponse::exit_code() const {
    // The qualified name is needed: inside the class, the member exit_code hides the free function
    // of that name.
    if (const auto* e = as_error()) return helper::exit_code(e->code);
    return 0;
}

std::optional<std::string> HelperResponse::serialize() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (const auto* ok = as_ok()) {
        j["status"] = "ok";
        j["action"] = ok->action;
        j["changed"] = ok->changed;
        j["detail"] = ok->detail;
    } else {
        // Not Ok leaves Error as the only alternative, so this get does not throw.
        const auto& err = std::get<Error>(value);
        j["status"] = "error";
        j["action"] = err.action;
        j["code"] = std::string(helper::serialize(err.code));
        j["message"] = err.message;
    }
    try {
        return j.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

HelperResponse parse_failure_response() {
    return HelperResponse::error("*", HelperErrorCode::InvalidArgument, "failed to parse arguments");
}

}  // namespace fennox::helper
