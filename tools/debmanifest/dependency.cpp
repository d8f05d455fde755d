/*
 * Parses Depends-style fields into lists of alternative names and walks them breadth first from
 * the roots to a closed set of packages. Parsing drops version limits, architectures and profiles,
 * so names alone decide what satisfies an entry. Choices are greedy and are not undone: what was
 * selected earlier can satisfy a later entry, so the order of the roots can change the result.
 * Entries that nothing satisfies are collected by name while the walk goes on.
 */
#include "dependency.hpp"

#include <algorithm>
#include <deque>

namespace fennox::tools {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <typename F>
void for_each_part(std::string_view text, char sep, F take) {
    std::size_t start = 0;
    // "<=" admits a start just past a final separator: for "a," start becomes 2, the size of the
    // text, where substr still works and gives an empty part that is skipped.
    while (start <= text.size()) {
        auto end = text.find(sep, start);
        auto part = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!part.empty()) take(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// "libfoo1:any (>= 1.2) [amd64]" -> "libfoo1"
std::string package_name(std::string_view alternative) {
    auto end = alternative.find_first_of(" \t(:[<");
    return std::string(alternative.substr(0, end));
}

// name -> packages that list it in Provides, in name order.
std::map<std::string, std::vector<std::string>> providers_of(const std::map<std::string, PackageRecord>& index) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [name, rec] : index) {
        // Provides has the same syntax as Depends, so a versioned entry such as "foo (= 1.0)" is
        // reduced to "foo" here too.
        for (const auto& alt : parse_dependency_field(rec.provides)) {
            for (const auto& provided : alt.names) out[provided].push_back(name);
        }
    }
    return out;
}

}  // namespace

std::vector<Alternatives> parse_dependency_field(std::string_view field) {
    std::vector<Alternatives> out;
    for_each_part(field, ',', [&](std::string_view entry) {
        Alternatives alts;
        for_each_part(entry, '|', [&](std::string_view alt) {
            auto name = package_name(alt);
            if (!name.empty()) alts.names.push_back(std::move(name));
        });
        // Entries without a usable name are dropped, so names is never empty in the result;
        // resolve_dependencies calls front() on it without a check.
        if (!alts.names.empty()) out.push_back(std::move(alts));
    });
    return out;
}

Resolution resolve_dependencies(const std::map<std::string, PackageRecord>& index,
                                const std::vector<std::string>& roots, const ResolveOptions& options) {
    const auto providers = providers_of(index);
    std::set<std::string> selected;
    std::set<std::string> missing;
    std::deque<std::string> queue;

    // The skip list also covers names the index does not hold, while the essential flag needs a
    // record to be read from.
    auto left_out = [&](const std::string& name) {
        if (options.skip.contains(name)) return true;
        auto it = index.find(name);
        return it != index.end() && it->second.essential;
    };
    // The insert succeeds only the first time, so a package is queued once and a cycle such as a
    // -> b -> a comes to an end.
    auto select = [&](const std::string& name) {
        if (selected.insert(name).second) queue.push_back(name);
    };
    // A virtual name counts as left out when one of its providers is.
    auto satisfied_already = [&](const std::string& name) {
        if (selected.contains(name) || left_out(name)) return true;
        if (auto p = providers.find(name); p != providers.end()) {
            // If debconf is skipped and provides "debconf-2.0", a dependency on "debconf-2.0" is
            // met without adding another provider.
            return std::ranges::any_of(p->second, [&](const std::string& prov) {
                return selected.contains(prov) || left_out(prov);
            });
        }
        return false;
    };

    for (const auto& root : roots) {
        if (index.contains(root)) select(root);
        else missing.insert(root);
    }
    while (!queue.empty()) {
        // The reference points into the index, not into the queue, so it stays valid after
        // pop_front. Queued names were all found in the index first, so at() does not throw.
        const auto& rec = index.at(queue.front());
        queue.pop_front();
        auto entries = parse_dependency_field(rec.pre_depends);
        auto depends = parse_dependency_field(rec.depends);
        entries.insert(entries.end(), depends.begin(), depends.end());
        for (const auto& entry : entries) {
            // All alternatives are tested before one is chosen: for "a | b" with b already
            // selected, a is not added.
            if (std::ranges::any_of(entry.names, satisfied_already)) continue;
            // A real package wins over a provider even from a later position: for "v | b", where v
            // is only provided by others and b is in the index, b is taken.
            auto real = std::ranges::find_if(entry.names, [&](const std::string& n) { return index.contains(n); });
            if (real != entry.names.end()) {
                select(*real);
                continue;
            }
            bool found = false;
            for (const auto& name : entry.names) {
                if (auto p = providers.find(name); p != providers.end() && !p->second.empty()) {
                    // Providers are listed in name order, so this choice is the same for the same
                    // index.
                    select(p->second.front());
                    found = true;
                    break;
                }
            }
            // The whole entry is reported under its first, most preferred name.
            if (!found) missing.insert(entry.names.front());
        }
    }
    return Resolution{{selected.begin(), selected.end()}, {missing.begin(), missing.end()}};
}

}  // namespace fennox::tools
