// The alert mail settings set in the web console (its mail_settings row),
// which the agent reads at every mail step. See core/mail_settings.h for
// how they meet the agent's own settings.
#ifndef QUORVANE_AGENT_DB_CONSOLE_MAIL_SETTINGS_H_
#define QUORVANE_AGENT_DB_CONSOLE_MAIL_SETTINGS_H_

#include "core/mail_settings.h"

// The row's values; none on a database without the console's table or
// without its row. A failed query prints its caption and yields none.
ConsoleMailSettings load_console_mail_settings();

#endif  // QUORVANE_AGENT_DB_CONSOLE_MAIL_SETTINGS_H_
