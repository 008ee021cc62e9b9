/*
 * Builds the JavaScript that KWin runs as pktraise's agent, from a fixed template whose three
 * marks are filled with a bus name, a token and a plugin name. Once run, the script calls Next
 * with serial 0 and its first window list. Each reply hands it a serial, a request and a window
 * id; it carries the request out, then calls Next again with that serial and the new list. The
 * values go in as plain text without escaping, so the two names are checked first, and one with an
 * unexpected character ends the process.
 */
#include "window/kwin/kwin_agent_script.h"

#include <cstdio>
#include <cstdlib>

namespace {

// KWin 5 says clients where KWin 6 says windows; the agent speaks both.
const char* const agent_source =
    R"js(// pktraise's agent in KWin: see window/kwin/kwin_agent.h of pktraise.
var owner = "@OWNER@";
var token = @TOKEN@;
var plugin = "@PLUGIN@";
var modern = workspace.windowList !== undefined;

function windows() {
    return modern ? workspace.windowList() : workspace.clientList();
}

function activate(w) {
    if (modern) {
        workspace.activeWindow = w;
    } else {
        workspace.activeClient = w;
    }
}

// KWin adds " <2>", " <3>" ... to a title that another window has too; pktraise lists the title
// the window gave itself.
function ownTitle(w, captions) {
    var numbered = /^(.*) <([0-9]+)>\u200e?$/.exec(w.caption);
    if (numbered && Number(numbered[2]) >= 2 && captions[numbered[1]] === true) {
        return numbered[1];
    }
    return w.caption;
}

// What a task bar shows, and dialogs: not panels, docks, the desktop or a layer-shell surface
// (which KWin 5 calls normal but keeps out of the task bar).
function listed(w) {
    return (w.normalWindow || w.dialog) && (!w.skipTaskbar || w.transient);
}

// Seven strings a window: id, title, class, kind, states, owner's id, stacking position.
function report() {
    var list = windows(), captions = {}, out = [], i;
    for (i = 0; i < list.length; ++i) {
        captions[list[i].caption] = true;
    }
    for (i = 0; i < list.length; ++i) {
        var w = list[i], states = "";
        if (w.active) states += "a";
        if (w.minimized) states += "m";
        if (w.minimizable) states += "c";
        if (w.keepBelow) states += "b";
        out.push(w.internalId.toString(), ownTitle(w, captions).replace(/\0/g, "\ufffd"),
                 String(w.resourceClass), listed(w) ? "n" : "o", states,
                 w.transientFor ? w.transientFor.internalId.toString() : "",
                 String(w.stackingOrder));
    }
    return out;
}

// What pktraise's raise does, in one request: unless the window is active, it is minimized (where
// KWin lets it be) and its dialog used last, or itself, brought back and activated, with the
// windows it is a dialog of. KWin keeps no activation history: the active dialog, else the
// topmost, stands in for the one used last.
function raise(w) {
    if (w.active) {
        return;
    }
    if (!w.minimized && w.minimizable) {
        w.minimized = true;
    }
    var list = windows(), dialog = null, i;
    for (i = 0; i < list.length; ++i) {
        var d = list[i];
        if (!listed(d) || !d.transientFor || d.transientFor.internalId.toString() !==
            w.internalId.toString()) {
            continue;
        }
        if (d.active) {
            dialog = d;
            break;
        }
        if (dialog === null || d.stackingOrder > dialog.stackingOrder) {
            dialog = d;
        }
    }
    if (dialog === null) {
        dialog = w;
    }
    // KWin minimizes a modal dialog's owner with the dialog, and restoring the dialog leaves the
    // owner minimized: the owners come back first, the topmost one first.
    var owners = [];
    for (var o = dialog.transientFor; o && owners.indexOf(o) < 0; o = o.transientFor) {
        owners.unshift(o);
    }
    for (i = 0; i < owners.length; ++i) {
        owners[i].minimized = false;
    }
    activate(dialog);
    dialog.minimized = false;
    activate(dialog);
}

function act(request, id) {
    var list = windows(), w = null, i;
    for (i = 0; i < list.length; ++i) {
        if (list[i].internalId.toString() === id) {
            w = list[i];
        }
    }
    if (w === null) {
        return;
    }
    if (request === "raise") {
        raise(w);
    } else if (request === "attention") {
        w.demandsAttention = true;
    } else if (request === "below") {
        w.keepBelow = true;
    } else if (request === "top") {
        w.keepBelow = false;
    }
}

// Reports to pktraise; its reply is the next request.
function answer(serial, failure) {
    var list = [];
    try {
        list = report();
    } catch (e) {
        failure = failure || String(e);
    }
    callDBus(owner, "/org/pktraise/KWinAgent", "org.pktraise.KWinAgent", "Next", token, serial,
             failure, list, function (next, request, id) {
        var failed = "";
        try {
            act(request, id);
        } catch (e) {
            failed = String(e);
        }
        answer(next, failed);
    });
}

// pktraise unloads its agent when it ends; one that was killed cannot. So the agent looks every two
// seconds whether pktraise is still on the bus, and takes itself out when it is not.
var watch = new QTimer();
watch.interval = 2000;
watch.timeout.connect(function () {
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", owner, function (present) {
        if (!present) {
            watch.stop();
            callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                     plugin);
        }
    });
});
watch.start();

answer(0, "");
)js";

// find_first_not_of finds nothing in an empty string either, so without the first test an empty
// name would pass. allowed is a set of single characters, not a pattern: ":.0123456789" lets
// ":1.42" through and stops "org.kde" at its first letter.
bool only(const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// Ends the process by abort, which runs no exit handlers. No script is left behind in KWin:
// load_agent has waited for the old agent to go, and it builds this source before it writes the
// file or asks KWin to load it.
[[noreturn]] void unusable(const char* what, const std::string& value) {
    std::fprintf(stderr, "pktraise: internal error: %s \"%s\" cannot go into KWin's script\n", what,
                 value.c_str());
    std::abort();
}

// Replaces each occurrence, searching from the start again every time, so value must not contain
// mark: the loop would find it anew and never end. The checked names and the token's digits have
// no '@', which also makes the order of the calls below irrelevant.
void put(std::string& text, const std::string& mark, const std::string& value) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
    }
}

} // namespace

// owner is the connection the script reports to and watches for on the bus. token has to be the
// agent's current one, as on_call refuses a report with any other, and plugin the name given to
// loadScript, since the script unloads itself by it.
std::string kwin_agent_source(const std::string& owner, unsigned token, const std::string& plugin) {
    // Written between double quotes: a bus name is ':' and digits and dots; the plugin name is
    // ours. Neither may hold a quote or a backslash.
    if (!only(owner, ":.0123456789") || owner[0] != ':') {
        // The leading ':' is what sets a unique name apart, so "1.42" ends here although its
        // characters are all allowed.
        unusable("bus name", owner);
    }
    // plugin_name joins "pktraise-", the process id and the token: process 1234 with token 2 gives
    // "pktraise-1234-2", which passes. Changing that form to hold a capital, a dot or an
    // underscore would need the set widened too.
    if (!only(plugin, "abcdefghijklmnopqrstuvwxyz0123456789-")) {
        unusable("script name", plugin);
    }
    // Works on a copy, as the template is needed again with a new token and plugin name whenever
    // an agent is replaced during the run.
    std::string text = agent_source;
    put(text, "@OWNER@", owner);
    // Stands in the script without quotes, unlike the names, so that it is a number there: on_call
    // reads Next's first argument as a 32-bit integer.
    put(text, "@TOKEN@", std::to_string(token));
    put(text, "@PLUGIN@", plugin);
    return text;
}
