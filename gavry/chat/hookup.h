// Attaching to the teleconference and the client/server chat applications.
#pragma once

// The most application entries hooked with handlers of their own.
inline constexpr int MAX_HOOKED_APPS = 8;

void hook_chat();
const char* read_chat_module_name();
