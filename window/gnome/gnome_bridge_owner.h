#pragma once
// Who serves pktraise's window bridge. Any program of the session may own the bridge's name on
// the session bus; only GNOME Shell's own connection, the one that owns org.gnome.Shell, may be
// sent the windows' ids and be told when a match came.
#include <string>

struct BridgeOwner {
    std::string unique_name; // the bridge's owner when it is the shell's connection, else empty
    bool held_by_another = false; // the name is owned, but not by the shell's connection
};

BridgeOwner gnome_bridge_owner(const char* bridge_name, const char* shell_name);
