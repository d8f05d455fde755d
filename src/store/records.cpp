/*
 * Converts a site's status to and from its text; the two mappings must change together, or a new
 * status would be read back as Stopped.
 */
#include "store/records.hpp"

namespace fennox {

std::string_view site_status_str(SiteStatus status) {
    switch (status) {
        case SiteStatus::Stopped: return "stopped";
        case SiteStatus::Starting: return "starting";
        case SiteStatus::Running: return "running";
        case SiteStatus::Error: return "error";
    }
    // Reached only by a value outside the enumerators.
    return "stopped";
}

SiteStatus site_status_parse(std::string_view text) {
    if (text == "starting") return SiteStatus::Starting;
    if (text == "running") return SiteStatus::Running;
    if (text == "error") return SiteStatus::Error;
    return SiteStatus::Stopped;
}

}  // namespace fennox
