// Input interception: the routines the hook-up puts in place of the
// teleconference's input routine and the client applications' handlers.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

// The former handler of the last hooked client application.
extern HostClientHandler saved_client_handler;

int16_t text_interceptor();
int16_t client_interceptor(const HostClientMessage* message, int16_t channel, const char* text);
// The client path with the former handler to pass other messages on to.
int16_t intercept_client_message(const HostClientMessage* message, int16_t channel, const char* text,
                                 HostClientHandler former);
