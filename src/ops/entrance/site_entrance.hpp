#pragma once
// The one way in for every command that names an existing site. A command can die at any instant
// while the site's services, which outlive it, keep serving; every change of several steps records
// in the site folder how to finish or undo it. Before an operation sees a site, the entrance puts
// right whatever the folder records as unfinished (start, stop or delete, database switch, domain
// move, WordPress switch, HTTPS change, import, export), under the instance lock, and reads the
// record again. Operations never put a site right themselves: they take a SiteEntry
// (entrance/site_entry.hpp), which only the entrance makes.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "ops/entrance/site_entry.hpp"

namespace fennox::ops {

class AppContext;

// What the command will do with the site, where it changes how the entrance treats it.
enum class EntryPurpose {
    // Any other command: a failure to put the site right ends it. A site recorded as running that
    // the putting right left without its services is started again.
    Use,
    // `stop`: when putting right fails, the site's services are stopped all the same and the reason
    // is the error; nothing is started.
    Stop,
    // `delete`: a site whose unfinished change cannot be put right is deleted all the same; the
    // failure is logged and becomes one of the texts.
    Delete,
};

// The site with the id, put right first (put_right_unfinished) when its folder records an
// unfinished change. That needs the instance lock: a command that holds it goes ahead; one that
// does not (the read-only `access`) takes it for the putting right when it is free, and otherwise
// leaves the change alone, since the command that holds the lock may be making it. A site recorded
// as running whose services the putting right left down is started again (purpose Use; a failure
// of that start is one more text, the command goes on). Without an unfinished change, a site whose
// data folder is missing while a database switch set its data aside is refused (Internal), so
// nothing starts over it or deletes it. Errors: NotFound "site {id}", the store's, the putting
// right's. When the putting right finished an interrupted delete, the site is gone: a delete goes
// on (and only deletes the row that is no longer there), any other purpose gets NotFound "{name} no
// longer exists: an interrupted delete of it was finished", followed by "; {warning}" for each of
// that delete's warnings (the site's hosts lines that stay, with the helper line that removes
// them), since the command ends there and says nothing else of it.
// A site whose folder is missing (moved or removed by hand) is refused before anything else
// (NotFound naming the folder and saying: put it back, or delete the site), except for a delete,
// which removes what is left of it.
std::expected<SiteEntry, AppError> enter_site(AppContext& ctx, std::int64_t id,
                                              EntryPurpose purpose = EntryPurpose::Use);

// What putting every site right after a command that SIGINT or SIGTERM stopped came to.
struct InterruptAftermath {
    std::vector<std::string> put_right;  // as SiteEntry::put_right
    std::vector<std::string> failures;   // "{site}: {error}", for changes left for the next command
};

// Puts right, as the entrance does, every stored site whose folder records an unfinished change: the
// changes the stopped command left, exactly as the next command would. Never fails.
InterruptAftermath put_right_after_interrupt(AppContext& ctx);

}  // namespace fennox::ops
