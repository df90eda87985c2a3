// The page's mailbox: the user's Maildir, the one the menu reads, as the
// page's messages. Every request is the logged-on user's own.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/mail/mailbox.h"
#include "wgserver/webio/protocol.h"

namespace wg::web {

// Answers one of `user`'s requests: the messages for the page, in order,
// the user's list last.
std::vector<std::string> answer_mail(const Mailbox& mailbox, std::string_view user, const MailRequest& request,
                                     std::time_t now);

// {"type":"mail_list","mail":[...],"unread":N}: the user's mail, newest first.
std::string mail_list_message(const Mailbox& mailbox, std::string_view user);
// {"type":"mail_new","subject":S}: a mail has just come in.
std::string mail_arrived_message(std::string_view subject);

}  // namespace wg::web
