// The host's events as journal entries, and applying an entry to a host.
#include "wgserver/journal/events.h"

namespace wg::journal {

namespace {

// Builds journal entries for host events, checks entries, and turns a call entry back into the
// host call it stands for. The builders start from of_kind() and add the event's own fields; a
// call also needs its tick, wall time and zone before check_entry() accepts it. apply() passes
// over notes, runs check_entry(), pins the clock, picks the host call by kind and unpins. It reads
// the fields the builders write, so a change to one side needs the same change in the other.
Entry of_kind(std::string_view k) {
    Entry entry;
    entry.add(field::KIND, k);
    return entry;
}

}  // namespace

bool is_call(const Entry& entry) {
    const std::string k = entry.text(field::KIND);
    // The test lists the notes, so an unknown or missing kind counts as a call. That way
    // check_entry() refuses it instead of letting it pass as a note.
    return k != kind::OPEN && k != kind::MAILED && k != kind::RESUMED && k != kind::ATTACH && k != kind::DETACH;
}

Entry start_entry() { return of_kind(kind::START); }

Entry attach_entry(int16_t channel, std::string_view edge, uint64_t connection, std::string_view transport,
                   std::string_view peer) {
    Entry entry = of_kind(kind::ATTACH);
    entry.add_number(field::CHANNEL, channel);
    entry.add(field::EDGE, edge);
    // A connection number too large for int64_t turns negative here, and check_entry() then
    // refuses the attach.
    entry.add_number(field::CONNECTION, static_cast<int64_t>(connection));
    entry.add(field::TRANSPORT, transport);
    entry.add(field::PEER, peer);
    return entry;
}

Entry detach_entry(int16_t channel) {
    Entry entry = of_kind(kind::DETACH);
    entry.add_number(field::CHANNEL, channel);
    return entry;
}

Entry logon_entry(int16_t channel, std::string_view user_id, const SessionOptions& options) {
    Entry entry = of_kind(kind::LOGON);
    entry.add_number(field::CHANNEL, channel);
    entry.add(field::USER, user_id);
    entry.add_number(field::FLAGS, options.flags);
    entry.add_number(field::ACCESS, options.access ? 1 : 0);
    entry.add_number(field::BUSY, options.busy ? 1 : 0);
    return entry;
}

Entry logoff_entry(int16_t channel) {
    Entry entry = of_kind(kind::LOGOFF);
    entry.add_number(field::CHANNEL, channel);
    return entry;
}

Entry place_entry(int16_t channel, int16_t module, int16_t substate) {
    Entry entry = of_kind(kind::PLACE);
    entry.add_number(field::CHANNEL, channel);
    entry.add_number(field::MODULE, module);
    entry.add_number(field::SUBSTATE, substate);
    return entry;
}

Entry type_entry(int16_t channel, std::string_view line) {
    Entry entry = of_kind(kind::TYPE);
    entry.add_number(field::CHANNEL, channel);
    entry.add(field::LINE, line);
    return entry;
}

Entry client_entry(int16_t channel, std::size_t app_index, std::string_view message_kind, std::string_view text) {
    Entry entry = of_kind(kind::CLIENT);
    entry.add_number(field::CHANNEL, channel);
    entry.add_number(field::APP, static_cast<int64_t>(app_index));
    entry.add(field::MESSAGE_KIND, message_kind);
    entry.add(field::TEXT, text);
    return entry;
}

Entry timers_entry() { return of_kind(kind::TIMERS); }

Entry rights_entry(int16_t channel, uint32_t flags, bool access) {
    Entry entry = of_kind(kind::RIGHTS);
    entry.add_number(field::CHANNEL, channel);
    entry.add_number(field::FLAGS, flags);
    entry.add_number(field::ACCESS, access ? 1 : 0);
    return entry;
}

Entry stop_entry() { return of_kind(kind::STOP); }

bool check_entry(const Entry& entry, std::string& error) {
    const std::string k = entry.text(field::KIND);
    // Attach and detach are notes but have fields to check, so this must come before the is_call()
    // test, which lets the remaining notes through.
    if (k == kind::ATTACH || k == kind::DETACH) {
        const std::optional<int64_t> c = entry.number(field::CHANNEL);
        const std::optional<int64_t> cn = entry.number(field::CONNECTION);
        // 32767 is the largest int16_t, so a channel that passes keeps its value when narrowed;
        // 32768 would turn negative.
        if (!c || *c < 0 || *c > 32767) {
            error = "no channel (field c)";
            return false;
        }
        // Only an attach needs the edge and a connection above 0; a detach is complete with its
        // channel.
        if (k == kind::ATTACH && (entry.text(field::EDGE).empty() || !cn || *cn <= 0)) {
            error = "an attach without its edge and connection (fields edge, cn)";
            return false;
        }
        return true;
    }
    if (!is_call(entry)) return true;
    if (k != kind::START && k != kind::LOGON && k != kind::LOGOFF && k != kind::PLACE && k != kind::TYPE &&
        k != kind::CLIENT && k != kind::TIMERS && k != kind::RIGHTS && k != kind::STOP) {
        error = "an entry of unknown kind \"" + k + "\"";
        return false;
    }
    // apply() dereferences these three numbers without a test of its own and relies on this check.
    if (!entry.number(field::TICK) || !entry.number(field::WALL) || !entry.number(field::ZONE)) {
        error = "a call without its moment (fields t, w, z)";
        return false;
    }
    // Start, timers and stop concern the whole host and carry no channel.
    const bool on_channel = k != kind::START && k != kind::TIMERS && k != kind::STOP;
    const std::optional<int64_t> c = entry.number(field::CHANNEL);
    if (on_channel && (!c || *c < 0 || *c > 32767)) {
        error = "no channel (field c)";
        return false;
    }
    return true;
}

bool apply(Host& host, JournalClock& clock, const Entry& entry, const std::filesystem::path& module_path, bool last,
           std::string& error) {
    // A note succeeds without touching the host or the clock.
    if (!is_call(entry)) return true;
    if (!check_entry(entry, error)) return false;
    const std::string k = entry.text(field::KIND);
    // The -1 can only come up for start, timers and stop, whose branches do not use the channel.
    const auto channel = static_cast<int16_t>(entry.number(field::CHANNEL).value_or(-1));
    // Pin before the host call, so that the clock stands at the entry's moment while the call
    // runs. The dereferences hold because check_entry() has passed.
    clock.pin(*entry.number(field::TICK), static_cast<std::time_t>(*entry.number(field::WALL)),
              static_cast<long>(*entry.number(field::ZONE)));
    if (k == kind::START) {
        host.start(module_path);
    } else if (k == kind::LOGON) {
        SessionOptions options;
        // Missing fields fall back to the defaults of SessionOptions: flags 0, access granted, not
        // busy.
        options.flags = static_cast<uint32_t>(entry.number(field::FLAGS).value_or(0));
        options.access = entry.number(field::ACCESS).value_or(1) != 0;
        options.busy = entry.number(field::BUSY).value_or(0) != 0;
        host.logon(channel, entry.text(field::USER), options);
    } else if (k == kind::LOGOFF) {
        host.logoff(channel);
    } else if (k == kind::PLACE) {
        host.place(channel, static_cast<int16_t>(entry.number(field::MODULE).value_or(0)),
                   static_cast<int16_t>(entry.number(field::SUBSTATE).value_or(0)));
    } else if (k == kind::TYPE) {
        host.type(channel, entry.text(field::LINE));
    } else if (k == kind::CLIENT) {
        host.client_message(channel, static_cast<std::size_t>(entry.number(field::APP).value_or(0)),
                            entry.text(field::MESSAGE_KIND), entry.text(field::TEXT));
    } else if (k == kind::TIMERS) {
        host.run_due_timers();
    } else if (k == kind::RIGHTS) {
        // Without a session record() gives the shared record of zeros, where the flags would be
        // lost at the next call. Such an entry changes nothing and still counts as applied.
        if (host.sessions().active(channel)) {
            host.sessions().record(channel)->flags = static_cast<uint32_t>(entry.number(field::FLAGS).value_or(0));
            host.sessions().set_access(channel, entry.number(field::ACCESS).value_or(1) != 0);
        }
    } else if (k == kind::STOP) {
        // A stop that is not the last entry leaves the host running, and the result is still true.
        if (last) host.stop();
    }
    // Both early returns come before pin(), so neither leaves the clock pinned; a new return
    // between pin() and here would have to unpin first.
    clock.unpin();
    return true;
}

}  // namespace wg::journal
