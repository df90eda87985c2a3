// The award mail sent for every sale.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

extern MailHeader mail_header;
extern char mail_work_area[5000];
extern char mail_body_buffer[5000];

void mail_award(int16_t message, const char* winner, const char* contact);
