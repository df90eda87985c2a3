// The menu's mail for a telnet user: the list, reading (which marks a mail
// read), writing to a user, replying and deleting.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/mail/mailbox.h"

namespace wg::live {

class MailMenu {
public:
    using Send = std::function<void(std::string_view text)>;
    using Now = std::function<std::time_t()>;

    MailMenu(const Mailbox& mailbox, std::string user_id, Send send, Now now);

    // Shows the list and the mail prompt.
    void start();
    // One line typed while in the mail, as typed (a line of mail text keeps
    // its blanks); false when the user went back to the menu.
    bool line(std::string_view typed);

private:
    enum class Step { List, To, Subject, Body, ReplyBody };

    void show_list();
    void prompt();
    void read(std::size_t number);
    void remove(std::size_t number);
    void begin_reply(std::size_t number);
    void begin_write();
    void finish();
    // The mail at a list number (1-based) as last listed, or null with a message.
    const MailEntry* at(std::size_t number);
    void say(std::string_view text);

    const Mailbox& mailbox_;
    std::string user_id_;
    Send send_;
    Now now_;
    std::vector<MailEntry> listed_;
    Step step_ = Step::List;
    std::size_t current_ = 0;  // the number last read, 0 for none
    std::string to_, subject_, body_, reply_id_;
    bool too_long_ = false;
};

}  // namespace wg::live
