#pragma once
// The text of pktraise's agent script for KWin (kwin_agent.h). It is fixed: only pktraise's unique
// bus name, the agent's number and its script name are written into it, each checked to hold
// nothing but the characters such names have, so no text from outside ever becomes script.
#include <string>

// The script that calls owner's Next with token, under the script name plugin.
std::string kwin_agent_source(const std::string& owner, unsigned token, const std::string& plugin);
