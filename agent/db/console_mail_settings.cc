#include "agent/db/console_mail_settings.h"

#include "agent/db/catalog.h"
#include "agent/db/statement.h"

namespace {

constexpr const char kOperation[] = "mail_new_alerts";
// The widest of the console's columns (the recipient lists) and the zero.
constexpr size_t kValueBuffer = 2001;

// A text column: nullopt for NULL or empty.
std::optional<std::string> text_of(Statement* row, SQLUSMALLINT column) {
  std::string text = row->get_text(column, kValueBuffer);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

ConsoleMailSettings load_console_mail_settings() {
  ConsoleMailSettings settings;
  if (!has_table(kOperation, "MAIL_SETTINGS")) return settings;
  Statement row(kOperation);
  if (!row.execute(
          "SELECT FIRST 1 mailto, mailcc, mailsender, mailserver, mailport FROM mail_settings",
          "Error getting mail settings (mail_new_alerts).") ||
      !row.fetch()) {
    return settings;
  }
  settings.to = text_of(&row, 1);
  settings.cc = text_of(&row, 2);
  settings.sender = text_of(&row, 3);
  settings.server = text_of(&row, 4);
  // NULL keeps the marker: no port set.
  int32_t port = -1;
  row.get_long(5, &port);
  if (port >= 0) settings.port = port;
  return settings;
}
