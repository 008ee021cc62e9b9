#include "window/gnome/gnome_bridge_owner.h"

#include "window/linux/session_bus.h"

BridgeOwner gnome_bridge_owner(const char* bridge_name, const char* shell_name) {
    BridgeOwner owner;
    const std::string bridge = bus_name_owner(bridge_name);
    if (bridge.empty())
        return owner;
    // Unique names are never reused on a bus: one equal to the shell's is the shell's connection.
    if (bridge == bus_name_owner(shell_name))
        owner.unique_name = bridge;
    else
        owner.held_by_another = true;
    return owner;
}
