/*
 * Reads package stanzas into records and reduces several indexes to one record per name, the
 * newest. Ordering rests on splitting a version into epoch, upstream part and revision, then
 * walking two such parts together through alternating non-digit and digit runs until they differ.
 * The file name check stands apart: parsing and merging keep a record with any non-empty file
 * name, so a caller has to apply the check before using the name as a path.
 */
#include "packages_index.hpp"

#include <cctype>
#include <charconv>

#include "runtime/deb822.hpp"

namespace fennox::tools {
namespace {

// Debian's character order inside a non-digit run: "~" before the end, letters before others.
int char_order(char c) {
    // An ended run counts as 0 in compare_fragment, so "~" at -1 sorts 1.0~rc1 below 1.0, while
    // "+" at 43 + 256 = 299 sorts after "z" at 122.
    if (c == '~') return -1;
    if (std::isalpha(static_cast<unsigned char>(c))) return c;
    return c + 256;
}

int compare_fragment(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Non-digit prefix.
        while ((i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ||
               (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j])))) {
            int ca = (i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ? char_order(a[i]) : 0;
            int cb = (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j]))) ? char_order(b[j]) : 0;
            if (ca != cb) return ca < cb ? -1 : 1;
            if (i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
            if (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
        }
        // Digit run, compared as numbers (leading zeros ignored).
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        std::size_t si = i, sj = j;
        while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
        while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
        auto da = a.substr(si, i - si), db = b.substr(sj, j - sj);
        // Without leading zeros the longer run is the larger number, and at equal length text
        // order is numeric order, so no conversion is needed that could overflow. For deb11u5
        // against deb11u11 the last runs are 5 and 11: one digit against two, so u5 is older.
        if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
        if (int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

// The views point into the text given to split_version, which must outlive them.
struct SplitVersion {
    unsigned long epoch = 0;
    std::string_view upstream;
    std::string_view revision;
};

SplitVersion split_version(std::string_view v) {
    SplitVersion out;
    if (auto colon = v.find(':'); colon != std::string_view::npos) {
        auto digits = v.substr(0, colon);
        // from_chars leaves the epoch at 0 when the text before the colon is not a number or is
        // too large.
        std::from_chars(digits.data(), digits.data() + digits.size(), out.epoch);
        v.remove_prefix(colon + 1);
    }
    // The last dash separates the revision, since the upstream part may contain dashes itself:
    // 2.0-rc-3 splits into 2.0-rc and 3.
    if (auto dash = v.rfind('-'); dash != std::string_view::npos) {
        out.upstream = v.substr(0, dash);
        out.revision = v.substr(dash + 1);
    } else {
        // The revision stays empty, which compares equal to 0, so 1.0 and 1.0-0 tie.
        out.upstream = v;
    }
    return out;
}

}  // namespace

bool is_pool_path(std::string_view filename) {
    if (filename.size() <= 4 || !filename.ends_with(".deb")) return false;
    std::size_t start = 0;
    while (true) {
        auto slash = filename.find('/', start);
        auto part = filename.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A leading slash makes the first part empty, so absolute paths are refused here.
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".+-_~%").find(c) == std::string_view::npos)
                return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::vector<PackageRecord> parse_packages_index(std::string_view text) {
    std::vector<PackageRecord> out;
    using runtime::deb822::field;
    for (const auto& stanza : runtime::deb822::parse(text)) {
        PackageRecord rec{
            .name = field(stanza, "Package"),
            .version = field(stanza, "Version"),
            .architecture = field(stanza, "Architecture"),
            .filename = field(stanza, "Filename"),
            .sha256 = field(stanza, "SHA256"),
            .depends = field(stanza, "Depends"),
            .pre_depends = field(stanza, "Pre-Depends"),
            .provides = field(stanza, "Provides"),
            .essential = field(stanza, "Essential") == "yes",
        };
        if (!rec.name.empty() && !rec.filename.empty()) out.push_back(std::move(rec));
    }
    return out;
}

int compare_debian_versions(std::string_view a, std::string_view b) {
    auto va = split_version(a), vb = split_version(b);
    if (va.epoch != vb.epoch) return va.epoch < vb.epoch ? -1 : 1;
    if (int c = compare_fragment(va.upstream, vb.upstream); c != 0) return c;
    return compare_fragment(va.revision, vb.revision);
}

std::map<std::string, PackageRecord> merge_indexes(const std::vector<std::vector<PackageRecord>>& indexes) {
    std::map<std::string, PackageRecord> out;
    for (const auto& index : indexes) {
        for (const auto& rec : index) {
            auto [it, inserted] = out.try_emplace(rec.name, rec);
            if (!inserted && compare_debian_versions(rec.version, it->second.version) > 0) it->second = rec;
        }
    }
    return out;
}

}  // namespace fennox::tools
