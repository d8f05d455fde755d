#pragma once
// What a site is doing now, as `list` shows it: its stored status read against what its folder
// records as unfinished and against what runs. A status that was right when it was stored may not
// be now: a command cut short, a service that died, a machine that restarted, a folder moved away
// by hand. `list` reads without the instance lock and changes nothing, so a command at work
// meanwhile is never disturbed.
#include <optional>
#include <string>

#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

struct SiteNow {
    SiteStatus status = SiteStatus::Stopped;
    // Set when the site's folder is missing and no other command is at work: missing_folder_text,
    // naming the services of the site that still answer on its ports.
    std::optional<std::string> warning;
};

// "running" only while the site's database, PHP and web server all run (site_services_live); a
// stored "running" whose services are not all there reads "stopped". Whether a command is at work
// on the site: a journal of the site folder names the process that wrote it (journal_writer), and
// that very process still runs and holds the instance lock; another command that holds the lock
// is not that one, and neither is a journal of an older fennox that names no writer (one that a
// kill left, as good as always).
// A stop or delete recorded unfinished reads "stopped" while its command is at work: what still
// runs is on its way out. Once that command is no longer at work (it was killed), the site reads
// from what runs, as for a site without a journal: a stop or delete killed before it ended
// anything reads as stored ("running" while all three still run, and the site serves until the
// next command that names it finishes the stop or delete); one killed half-way, the web server
// ended and PHP or the database still running, reads "stopped", as does one killed after it
// stored "stopped".
// A start recorded unfinished (or a stored "starting") reads "starting" only while its command is
// at work. A start a killed command left reads "stopped", whatever other command holds the lock
// meanwhile: the next command that names the site ends what it left. A stored "starting" whose
// command is not at work is read again from the store first: the start may have ended between
// `list`'s read of the records and this one, and its outcome reads as above. Other statuses read
// as stored.
// A site whose folder is missing (moved away by hand, or removed by a delete killed before the
// record went) took its pid files along: it reads "running" while its database, PHP and web
// server answer on its ports (site_processes_on_ports), else "stopped" ("error" as stored), with
// the warning set, unless another command holds the instance lock: a create makes the folder
// after it stored the record and a delete removes it before the record goes, so no advice is
// given that would only meet the lock.
SiteNow site_now(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
