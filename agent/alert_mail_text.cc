/*
 * Turns unmailed alerts into the subject and body of one alert mail. body_text is the single
 * filter that every outside text passes through, so each line of the body and subject stays one
 * printable line. alert_mail_body builds one numbered block per alert from add_field lines, each
 * ending in CRLF, and slots the list into the ready notice before its signature.
 * alert_mail_subject names the access point only when every alert shares one, and encodes a
 * non-ASCII name as RFC 2047 words.
 */
#include "agent/alert_mail_text.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "agent/db/alerts.h"
#include "agent/mail/alert_notice.h"
#include "core/values.h"

namespace {

constexpr char kCrLf[] = "\r\n";

// Gives the 4 characters of the escape, such as "\x0A" for a line feed; the buffer of 5 holds them
// and the terminating zero.
std::string hex_escape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// One field line of an alert: a label column, then the value.
void add_field(std::string* body, const char* label, const std::string& value) {
  // The label is padded to 14 columns after a 3-space indent, so the values of all the fields line
  // up.
  char head[32];
  std::snprintf(head, sizeof head, "   %-14s", label);
  *body += head;
  *body += value;
  *body += kCrLf;
}

std::string reading_text(const alert_reading& r) {
  return utc_time(r.readingtimestamp) + ": RSSI " + std::to_string(r.rssi) + " dBm, SNR " +
         std::to_string(r.snr) + " dB";
}

// "<name> (<MAC>)", or the MAC alone for an access point without a name. A
// long name is cut and marked, so that its line stays a line SMTP carries.
std::string access_point_text(const unmailed_alert& a) {
  if (a.apname.empty()) return body_text(a.apmacaddress);
  bool cut = false;
  std::string text = body_text(a.apname, kMaxMailedNameBytes, &cut);
  if (cut) text += " [cut]";
  return text + " (" + body_text(a.apmacaddress) + ")";
}

void add_location(std::string* body, const unmailed_alert& a) {
  if (a.aplocation.empty()) return;
  bool cut = false;
  std::string text = body_text(a.aplocation, kMaxMailedNameBytes, &cut);
  if (cut) text += " [cut]";
  add_field(body, "Location:", text);
}

void add_alert(std::string* body, size_t number, const unmailed_alert& a) {
  *body += std::to_string(number) + ". " + alert_kind(a.alertid) + " (alert " +
           std::to_string(a.alertid) + ")" + kCrLf;
  if (a.alertid == kAccessPointSilent) {
    add_field(body, "Access point:", access_point_text(a));
  } else {
    // kAccessPointSilent alerts have no client line, only the access point and their timeout
    // count.
    bool cut = a.clientname.size() >= kMaxMailedNameLength;
    std::string client = a.clientname.empty()
                             ? "(name unknown)"
                             : body_text(a.clientname, kMaxMailedNameBytes, &cut);
    if (cut) client += " [cut]";
    client += " (" + body_text(a.stationmacaddress) + ")";
    if (!a.clientipaddress.empty()) client += ", address " + body_text(a.clientipaddress);
    add_field(body, "Client:", client);
    add_field(body, "Access point:", access_point_text(a));
  }
  add_location(body, a);
  if (!a.apipaddress.empty()) add_field(body, "AP address:", body_text(a.apipaddress));
  add_field(body, "Raised:", utc_time(a.alerttimestamp));
  if (a.alertid == kAccessPointSilent) {
    add_field(body, "Timeouts:", std::to_string(a.timeouts));
  }
  for (size_t i = 0; i < a.readings.size(); ++i) {
    // Only the first reading carries the "Readings:" label; the blank label of the rest keeps
    // their values in the same column.
    add_field(body, i == 0 ? "Readings:" : "", reading_text(a.readings[i]));
  }
  *body += kCrLf;
}

}  // namespace

std::string body_text(std::string_view text, size_t max_bytes, bool* cut) {
  text = until_zero(text);
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  // Appends one whole character or escape, or says it does not fit.
  auto fits = [&](std::string_view piece) {
    // out.size() never exceeds max_bytes, so the subtraction cannot wrap; with the npos default no
    // piece is ever refused.
    if (piece.size() > max_bytes - out.size()) return false;
    out += piece;
    return true;
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    // Bytes 0x20 to 0x7E pass as they are; controls, DEL and any byte that starts no valid
    // printable UTF-8 character become one 4-byte escape each.
    bool whole = byte >= 0x20 && byte < 0x7F;
    if (byte >= 0x80) {
      // One whole, printable UTF-8 character passes as it is.
      gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
      if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) &&
          g_unichar_isprint(c)) {
        // The validation above has shown that all the bytes of this character are present, so the
        // skip taken from the lead byte stays inside the text.
        length = static_cast<size_t>(g_utf8_skip[byte]);
        whole = true;
      }
    }
    // The cut falls before a whole piece: "abcd\n" with max_bytes 5 keeps "abcd" and sets *cut,
    // because the 4-byte escape of "\n" needs 4 bytes and only 1 is left.
    if (!fits(whole ? text.substr(i, length) : std::string_view(hex_escape(byte)))) {
      if (cut != nullptr) *cut = true;
      return out;
    }
    i += length;
  }
  return out;
}

std::string alert_kind(int32_t alertid) {
  switch (alertid) {
    case kWeakSignalConsecutive: return "Weak signal (readings in a row)";
    case kWeakSignalWindow: return "Weak signal (readings within a window)";
    case kLowSnrConsecutive: return "Poor signal-to-noise ratio (readings in a row)";
    case kLowSnrWindow: return "Poor signal-to-noise ratio (readings within a window)";
    case kAccessPointSilent: return "Access point not answering";
  }
  return "Alert";
}

std::string utc_time(int32_t seconds) {
  const std::time_t t = seconds;
  std::tm parts{};
  char text[32] = "";
  // If the time cannot be broken down or formatted, the decimal seconds are returned, so the
  // result is never empty.
  if (gmtime_r(&t, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

namespace {

// RFC 2047 2 and 5: encoded words of at most 75 characters, each of whole
// UTF-8 characters, separated by blanks (which a reader drops between them).
std::string encoded_words(std::string_view text) {
  // 45 bytes give 60 base64 characters; with the 10 of "=?UTF-8?B?" and the 2 of "?=" that is 72,
  // within the 75 allowed.
  constexpr size_t kChunk = 45;  // 60 characters of base64, 72 with the frame
  std::string words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kChunk);
    // Back to the start of a character: a continuation byte is 10xxxxxx.
    while (end < text.size() && end > at + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(text.data() + at), end - at);
    words += std::string(words.empty() ? "" : " ") + "=?UTF-8?B?" + base64 + "?=";
    g_free(base64);
    at = end;
  }
  return words;
}

}  // namespace

std::string alert_mail_subject(const std::vector<unmailed_alert>& alerts) {
  std::string subject = kAlertNoticeSubject;
  // The name is used only if the first alert has one and every alert has the same access point
  // MAC; otherwise the subject is the notice's alone.
  if (alerts.empty() || alerts.front().apname.empty()) return subject;
  for (const unmailed_alert& a : alerts) {
    if (a.apmacaddress != alerts.front().apmacaddress) return subject;
  }
  const unmailed_alert& a = alerts.front();
  bool cut = false;
  // body_text leaves printable ASCII and whole UTF-8 characters, nothing
  // that ends a line.
  std::string name = body_text(a.apname, kMaxSubjectNameBytes, &cut);
  if (cut) name += " [cut]";
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; });
  return subject + ": " + (ascii ? name : encoded_words(name)) + " (" + body_text(a.apmacaddress) +
         ")";
}

std::string alert_mail_body(const std::vector<unmailed_alert>& alerts) {
  std::string list = std::to_string(alerts.size()) +
                     (alerts.size() == 1 ? " new alert:" : " new alerts:") + kCrLf + kCrLf;
  for (size_t i = 0; i < alerts.size(); ++i) add_alert(&list, i + 1, alerts[i]);

  // The notice's signature begins with the line "--".
  const std::string_view notice = kAlertNoticeBody;
  size_t signature = notice.find("\r\n--\r\n");
  // The split falls after the CRLF, before "--": "Hi\r\n--\r\nX" gives "Hi\r\n" + list +
  // "--\r\nX". A notice without a signature gets the list at its end.
  signature = signature == std::string_view::npos ? notice.size() : signature + 2;
  return std::string(notice.substr(0, signature)) + list + std::string(notice.substr(signature));
}
