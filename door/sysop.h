#pragma once
// The sysop's console: the status line on the local screen's bottom row and the hot keys.
#include <cstdint>
#include <functional>
#include <string>

namespace door {

void DrawStatusLine();
void InstallHotKeys();
bool DispatchHotKey(uint8_t code);
void SysopChat();
void HotKeyHelp();

// The sysop's BBS information screen (ALT-I) and the local pause prompt under it.
void ShowBbsInfo();
void LocalMorePrompt();

// A node with no terminal of its own offers its screen and keyboard to the sysop (called by
// start-up once the node is known); the list of nodes shows how long the caller has been idle.
void OfferNodeToSysop();
void NoteCallerKey();

extern std::function<void()> HotKeyHandlers[26];
extern std::string HotKeyNames[26];

}  // namespace door
