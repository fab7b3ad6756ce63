// The inventory of access points with their SNMP settings and desired
// levels, the alert thresholds, and the probe of a new access point.
// Communities and pass phrases go into the database and never come back
// out of it through here: answers say only whether one is stored.
#include <ctime>

#include "core/values.h"
#include "web/src/console.h"
#include "web/src/level_requests.h"
#include "web/src/levels.h"
#include "web/src/probe.h"
#include "web/src/queries.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace qweb {

namespace {

constexpr size_t kLongestText = 99;  // what the agent reads of each SNMP text
constexpr size_t kShortestPassphrase = 8;  // the user-based security model's minimum
constexpr size_t kLongestName = 100;  // characters of a name or location (4 bytes each at most)

// An access point as a form sends it, checked. Secrets empty when the form
// left them empty.
struct ApForm {
  std::string mac;
  ap_credentials snmp;  // in the inventory's codes
  bool name_given = false;  // the form has name and location (absent on an edit: kept)
  std::string name, location;  // empty: none
  bool levels_given = false;  // the form names desired levels (or null for monitor only)
  bool has_levels = false;
  int levels[kTxLevelCount] = {0, 0, 0, 0, 0};
};

// The secrets stored for an access point, to fill what an edit leaves
// empty, and the address they are stored for.
struct StoredSecrets {
  std::string address;
  std::string community, auth_passphrase, priv_passphrase;
};

std::string text_field(const json& object, const char* name) {
  if (!object.contains(name) || object[name].is_null()) return "";
  if (!object[name].is_string()) throw BadRequest("please correct the marked fields", {{name, "must be text"}});
  return std::string(until_zero(object[name].get<std::string>()));
}

// A name or location as people type it: blanks at its ends dropped; one
// line of at most kLongestName characters. Returns the problem, if any.
const char* name_problem(std::string* text) {
  size_t start = text->find_first_not_of(" \t");
  size_t end = text->find_last_not_of(" \t");
  *text = start == std::string::npos ? "" : text->substr(start, end - start + 1);
  size_t characters = 0;
  for (unsigned char c : *text) {
    if (c < 0x20 || c == 0x7F) return "a name or location is one line without control characters";
    if ((c & 0xC0) != 0x80) ++characters;  // JSON texts arrive as valid UTF-8
  }
  if (characters > kLongestName) return "a name or location has at most 100 characters";
  return nullptr;
}

// Reads and checks the form; `stored` fills empty secrets on an edit and
// on a probe of a known access point, but only for the address they are
// stored for: a secret is never sent to another address unless it is typed
// again (or a session could send a stored community to a host of its
// choosing and read it there).
ApForm read_form(const json& body, const std::optional<StoredSecrets>& stored, bool need_mac) {
  ApForm form;
  std::map<std::string, std::string> errors;
  if (need_mac) {
    std::optional<std::string> mac = normalized_mac(text_field(body, "mac"));
    if (!mac) {
      errors["mac"] = "a MAC address has the form 00:3A:99:A1:00:03";
    } else {
      form.mac = *mac;
    }
  }
  form.snmp.apipaddress = text_field(body, "address");
  if (!valid_address(form.snmp.apipaddress)) {
    errors["address"] = "an address is an IPv4 address such as 10.0.0.2, optionally with a port (10.0.0.2:1161)";
  }
  json snmp = body.contains("snmp") && body["snmp"].is_object() ? body["snmp"] : json::object();
  std::string version = text_field(snmp, "version");
  form.snmp.snmpcommunity = text_field(snmp, "community");
  form.snmp.snmpv3username = text_field(snmp, "user");
  form.snmp.snmpv3authpassphrase = text_field(snmp, "auth_passphrase");
  form.snmp.snmpv3privpassphrase = text_field(snmp, "priv_passphrase");
  // Which empty secrets must be typed again because the address changed.
  std::map<std::string, bool> retype;
  if (stored && stored->address == form.snmp.apipaddress) {
    if (form.snmp.snmpcommunity.empty()) form.snmp.snmpcommunity = stored->community;
    if (form.snmp.snmpv3authpassphrase.empty()) form.snmp.snmpv3authpassphrase = stored->auth_passphrase;
    if (form.snmp.snmpv3privpassphrase.empty()) form.snmp.snmpv3privpassphrase = stored->priv_passphrase;
  } else if (stored) {
    retype["snmp.community"] = form.snmp.snmpcommunity.empty() && !stored->community.empty();
    retype["snmp.auth_passphrase"] = form.snmp.snmpv3authpassphrase.empty() && !stored->auth_passphrase.empty();
    retype["snmp.priv_passphrase"] = form.snmp.snmpv3privpassphrase.empty() && !stored->priv_passphrase.empty();
  }
  if (version == "2c") {
    form.snmp.snmpversion = 1;
    if (form.snmp.snmpcommunity.empty() || form.snmp.snmpcommunity.size() > kLongestText) {
      errors["snmp.community"] = "a community has 1 to 99 characters";
    }
  } else if (version == "3") {
    form.snmp.snmpversion = 3;
    if (form.snmp.snmpv3username.empty() || form.snmp.snmpv3username.size() > kLongestText) errors["snmp.user"] = "a user name has 1 to 99 characters";
    // Read wide, so that a huge number is refused rather than cut to a valid one.
    int64_t level = snmp.contains("level") && snmp["level"].is_number_integer() ? snmp["level"].get<int64_t>() : 0;
    form.snmp.snmpv3securitylevel = level >= 1 && level <= 3 ? static_cast<int>(level) : 0;
    if (form.snmp.snmpv3securitylevel == 0) {
      errors["snmp.level"] = "the level is 1 (no authentication), 2 (authentication) or 3 (with privacy)";
    }
    auto passphrase_error = [](const std::string& text) -> const char* {
      if (text.size() < kShortestPassphrase) return "a pass phrase has at least 8 characters";
      if (text.size() > kLongestText) return "a pass phrase has at most 99 characters";
      return nullptr;
    };
    if (form.snmp.snmpv3securitylevel >= 2) {
      std::string auth = text_field(snmp, "auth_protocol");
      form.snmp.snmpv3authprot = auth == "MD5" ? 1 : auth == "SHA" ? 2 : 0;
      if (form.snmp.snmpv3authprot == 0) errors["snmp.auth_protocol"] = "the authentication protocol is MD5 or SHA";
      if (const char* why = passphrase_error(form.snmp.snmpv3authpassphrase)) errors["snmp.auth_passphrase"] = why;
    }
    if (form.snmp.snmpv3securitylevel == 3) {
      std::string priv = text_field(snmp, "priv_protocol");
      form.snmp.snmpv3privprot = priv == "DES" ? 1 : priv == "AES" ? 2 : 0;
      if (form.snmp.snmpv3privprot == 0) errors["snmp.priv_protocol"] = "the privacy protocol is DES or AES";
      if (const char* why = passphrase_error(form.snmp.snmpv3privpassphrase)) errors["snmp.priv_passphrase"] = why;
    }
  } else {
    errors["snmp.version"] = "the SNMP version is 2c or 3";
  }
  form.name_given = body.contains("name") || body.contains("location");
  if (form.name_given) {
    form.name = text_field(body, "name");
    form.location = text_field(body, "location");
    if (const char* why = name_problem(&form.name)) errors["name"] = why;
    if (const char* why = name_problem(&form.location)) errors["location"] = why;
  }
  form.levels_given = body.contains("desired_levels");
  if (form.levels_given && !body["desired_levels"].is_null()) {
    const json& levels = body["desired_levels"];
    form.has_levels = true;
    for (size_t i = 0; i < kTxLevelCount; ++i) {
      const char* name = kTxLevels[i].name;
      if (!levels.is_object() || !levels.contains(name) || !levels[name].is_number_integer() ||
          levels[name].get<int64_t>() < kLowestLevel || levels[name].get<int64_t>() > kHighestLevel) {
        errors[std::string("desired_levels.") + name] = "a transmit-power level is a whole number from 1 to 8";
      } else {
        form.levels[i] = levels[name].get<int>();
      }
    }
  }
  for (auto& [field, error] : errors) {
    if (retype[field]) error = "the address changed: type it again (a stored secret goes only to its own address)";
  }
  if (!errors.empty()) throw BadRequest("please correct the marked fields", errors);
  // Settings that do not apply to the chosen version or level are not kept.
  if (form.snmp.snmpversion == 1) {
    form.snmp.snmpv3username.clear();
    form.snmp.snmpv3authpassphrase.clear();
    form.snmp.snmpv3privpassphrase.clear();
  } else {
    form.snmp.snmpcommunity.clear();
    if (form.snmp.snmpv3securitylevel < 3) form.snmp.snmpv3privpassphrase.clear();
    if (form.snmp.snmpv3securitylevel < 2) form.snmp.snmpv3authpassphrase.clear();
  }
  return form;
}

Param optional_text(const std::string& text) { return text.empty() ? Param{} : Param{text}; }
Param optional_code(int code) { return code == 0 ? Param{} : Param{static_cast<int32_t>(code)}; }

std::optional<StoredSecrets> stored_secrets(Db& db, const std::string& mac) {
  std::vector<Row> rows = db.query(
      "SELECT apipaddress, snmpcommunity, snmpv3authpassphrase, snmpv3privpassphrase FROM accesspoints "
      "WHERE apmacaddress = ?",
      {mac});
  if (rows.empty()) return std::nullopt;
  return StoredSecrets{as_text(rows[0][0]), as_text(rows[0][1]), as_text(rows[0][2]), as_text(rows[0][3])};
}

const char* protocol_name(const Cell& cell, const char* one, const char* two) {
  int64_t code = as_int(cell);
  return code == 1 ? one : code == 2 ? two : nullptr;
}

// The entries as GET answers them: secrets replaced by whether one is set.
json list_access_points(Db& db, const std::optional<std::string>& only, int agent_period) {
  const int64_t now = std::time(nullptr);
  std::string sql =
      "SELECT a.apmacaddress, a.apipaddress, a.snmpversion, a.snmpcommunity, a.snmpv3username, "
      "a.snmpv3securitylevel, a.snmpv3authprot, a.snmpv3authpassphrase, a.snmpv3privprot, "
      "a.snmpv3privpassphrase, t.apmacaddress, t.setradio1ccktxlevel, t.setradio1ofdmtxlevel, "
      "t.setradio2txlevel, t.setradio1clienttxlevel, t.setradio2clienttxlevel, m.apmacaddress "
      "FROM accesspoints a LEFT JOIN txlevels t ON t.apmacaddress = a.apmacaddress "
      "LEFT JOIN monitoronly m ON m.apmacaddress = a.apmacaddress";
  std::vector<Param> params;
  if (only) {
    sql += " WHERE a.apmacaddress = ?";
    params.push_back(*only);
  }
  const ApNames names = load_ap_names(db);
  json list = json::array();
  for (const Row& row : db.query(sql + " ORDER BY a.apmacaddress", params)) {
    int64_t version = as_int(row[2]);
    auto is_set = [](const Cell& cell) { return cell.has_value() && !cell->empty(); };
    const char* auth = protocol_name(row[6], "MD5", "SHA");
    const char* priv = protocol_name(row[8], "DES", "AES");
    json snmp{{"version", version == 1 ? json("2c") : version == 3 ? json("3") : json(nullptr)},
              {"community_set", is_set(row[3])},
              {"user", text_value(row[4])},
              {"level", int_value(row[5])},
              {"auth_protocol", auth ? json(auth) : json(nullptr)},
              {"auth_passphrase_set", is_set(row[7])},
              {"priv_protocol", priv ? json(priv) : json(nullptr)},
              {"priv_passphrase_set", is_set(row[9])}};
    // A monitor-only row's levels are a copy of those once in effect,
    // not the operator's choice: the answer has none.
    const bool polled = row[10].has_value();
    const bool monitor_only = polled && row[16].has_value();
    json levels = nullptr;
    if (polled && !monitor_only) {
      levels = json::object();
      for (size_t i = 0; i < kTxLevelCount; ++i) levels[kTxLevels[i].name] = int_value(row[11 + i]);
    }
    const std::string mac = as_text(row[0]);
    json entry{{"mac", text_value(row[0])}, {"address", text_value(row[1])}, {"snmp", snmp},
               {"desired_levels", levels}, {"polled", polled}, {"monitor_only", monitor_only},
               {"last_level_request", latest_level_request(db, mac, now, agent_period)}};
    add_ap_name(entry, names, mac, "");
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<Param> inventory_values(const ApForm& form) {
  return {form.snmp.apipaddress,
          static_cast<int32_t>(form.snmp.snmpversion),
          optional_text(form.snmp.snmpcommunity),
          optional_text(form.snmp.snmpv3username),
          optional_code(form.snmp.snmpv3securitylevel),
          optional_code(form.snmp.snmpv3authprot),
          optional_text(form.snmp.snmpv3authpassphrase),
          optional_code(form.snmp.snmpv3privprot),
          optional_text(form.snmp.snmpv3privpassphrase)};
}

// The txlevels row, which every access point the console keeps has: the
// agent polls only access points with one. Monitor only (no desired levels)
// lists the access point in monitoronly and fills its row with the levels
// last polled, so that an agent that knows nothing of monitoronly sends the
// radios the levels they already use rather than zeros that would be
// refused into fallbacks.
void store_levels(Db& db, const ApForm& form) {
  // An edit that leaves them as they are, unless no row exists yet.
  if (!form.levels_given &&
      !db.query("SELECT 1 FROM txlevels WHERE apmacaddress = ?", {form.mac}).empty()) {
    return;
  }
  std::vector<Param> values;
  if (form.has_levels) {
    for (int level : form.levels) values.push_back(static_cast<int32_t>(level));
  } else {
    std::vector<Row> polled = db.query(
        "SELECT radio1ccktxlevel, radio1ofdmtxlevel, radio2txlevel, radio1clienttxlevel, radio2clienttxlevel "
        "FROM accesspoints WHERE apmacaddress = ?",
        {form.mac});
    for (size_t i = 0; i < kTxLevelCount; ++i) {
      std::optional<int64_t> level = polled.empty() ? std::nullopt : as_opt_int(polled[0][i]);
      values.push_back(level ? Param{static_cast<int32_t>(*level)} : Param{});
    }
  }
  values.push_back(form.mac);
  if (db.exec("UPDATE txlevels SET setradio1ccktxlevel = ?, setradio1ofdmtxlevel = ?, setradio2txlevel = ?, "
              "setradio1clienttxlevel = ?, setradio2clienttxlevel = ? WHERE apmacaddress = ?",
              values) == 0) {
    db.exec("INSERT INTO txlevels (setradio1ccktxlevel, setradio1ofdmtxlevel, setradio2txlevel, "
            "setradio1clienttxlevel, setradio2clienttxlevel, apmacaddress) VALUES (?, ?, ?, ?, ?, ?)",
            values);
  }
  db.exec("DELETE FROM monitoronly WHERE apmacaddress = ?", {form.mac});
  if (!form.has_levels) db.exec("INSERT INTO monitoronly (apmacaddress) VALUES (?)", {form.mac});
}

// The name and location of the form's access point (its row goes with the
// access point). A new one without them gets no row.
void store_name(Db& db, const ApForm& form, bool existing) {
  if (!form.name_given) return;  // an edit that leaves them as they are
  if (form.name.empty() && form.location.empty()) {
    if (!existing) return;
    db.exec("DELETE FROM ap_names WHERE apmacaddress = ?", {form.mac});
    return;
  }
  if (db.exec("UPDATE ap_names SET apname = ?, aplocation = ? WHERE apmacaddress = ?",
              {optional_text(form.name), optional_text(form.location), form.mac}) > 0) {
    return;
  }
  db.exec("INSERT INTO ap_names (apmacaddress, apname, aplocation) VALUES (?, ?, ?)",
          {form.mac, optional_text(form.name), optional_text(form.location)});
}

std::string mac_of_path(const http::Request& request) {
  std::optional<std::string> mac = normalized_mac(request.matches[1]);
  if (!mac) throw BadRequest("a MAC address has the form 00:3A:99:A1:00:03");
  return *mac;
}

struct ThresholdField {
  const char* name;
  const char* column;
  int64_t lowest, highest;
  const char* message;
};
constexpr ThresholdField kThresholds[] = {
    {"rssi", "rssithreshold", -120, 0, "the RSSI threshold is a whole number of dBm from -120 to 0"},
    {"snr", "snrthreshold", 0, 100, "the SNR threshold is a whole number of dB from 0 to 100"},
    {"window_length", "windowlength", 1, 1000, "the window is 1 to 1000 cycles long"},
    {"window_count", "windowcount", 1, 1000, "the count within the window is 1 to 1000"},
    {"consecutive_count", "consecutivecount", 1, 1000, "the count in a row is 1 to 1000"}};

// The agent's cycle writes the same rows (an access point's polled state)
// in transactions of its own; one that changed a row first makes this one
// fail with an update conflict (40001). The whole write is then run again a
// few times, and only then refused as a conflict, never as an internal error.
constexpr int kWriteAttempts = 4;
template <class Work>
void write_transaction(Db& db, Work work) {
  for (int attempt = 1;; ++attempt) {
    db.begin();
    try {
      work();
      db.commit();
      return;
    } catch (const DbError& error) {
      if (error.sqlstate != "40001") throw;
      db.rollback();
      if (attempt == kWriteAttempts) {
        throw HttpError(409, "the agent was writing the same rows; please try again");
      }
    }
  }
}

}  // namespace

void add_settings_routes(http::Server& server, Context& context) {
  server.Get("/api/settings/access-points", guarded([&context](const http::Request&, http::Response& response) {
    Db db = context.open_db();
    json levels = json::array();
    for (const TxLevel& level : kTxLevels) {
      levels.push_back(json{{"name", level.name}, {"caption", level.caption}, {"radio", level.radio}});
    }
    send_json(response, 200, json{{"access_points", list_access_points(db, std::nullopt, context.settings.agent_period)}, {"levels", levels}});
  }));

  server.Post("/api/settings/access-points",
              guarded([&context](const http::Request& request, http::Response& response) {
                ApForm form = read_form(body_of(request), std::nullopt, true);
                Db db = context.open_db();
                write_transaction(db, [&] {
                  if (stored_secrets(db, form.mac)) throw HttpError(409, "an access point with this MAC exists already");
                  std::vector<Param> values = inventory_values(form);
                  values.insert(values.begin(), form.mac);
                  db.exec("INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity, "
                          "snmpv3username, snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, "
                          "snmpv3privprot, snmpv3privpassphrase) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          values);
                  store_levels(db, form);
                  store_name(db, form, false);
                });
                send_json(response, 201, list_access_points(db, form.mac, context.settings.agent_period).at(0));
              }));

  server.Put(R"(/api/settings/access-points/([^/]+))",
             guarded([&context](const http::Request& request, http::Response& response) {
               std::string mac = mac_of_path(request);
               json body = body_of(request);
               Db db = context.open_db();
               write_transaction(db, [&] {
                 std::optional<StoredSecrets> stored = stored_secrets(db, mac);
                 if (!stored) throw HttpError(404, "no such access point");
                 ApForm form = read_form(body, stored, false);
                 form.mac = mac;
                 std::vector<Param> values = inventory_values(form);
                 values.push_back(mac);
                 db.exec("UPDATE accesspoints SET apipaddress = ?, snmpversion = ?, snmpcommunity = ?, "
                         "snmpv3username = ?, snmpv3securitylevel = ?, snmpv3authprot = ?, "
                         "snmpv3authpassphrase = ?, snmpv3privprot = ?, snmpv3privpassphrase = ? "
                         "WHERE apmacaddress = ?",
                         values);
                 store_levels(db, form);
                 store_name(db, form, true);
               });
               send_json(response, 200, list_access_points(db, mac, context.settings.agent_period).at(0));
             }));

  server.Delete(R"(/api/settings/access-points/([^/]+))",
                guarded([&context](const http::Request& request, http::Response& response) {
                  std::string mac = mac_of_path(request);
                  Db db = context.open_db();
                  write_transaction(db, [&] {
                    db.exec("DELETE FROM txlevels WHERE apmacaddress = ?", {mac});
                    db.exec("DELETE FROM levelrequests WHERE apmacaddress = ?", {mac});
                    db.exec("DELETE FROM monitoronly WHERE apmacaddress = ?", {mac});
                    if (db.exec("DELETE FROM accesspoints WHERE apmacaddress = ?", {mac}) == 0) {
                      throw HttpError(404, "no such access point");
                    }
                  });
                  response.status = 204;
                }));

  // Apply now: the agent takes the request between two cycles; the page
  // follows it through the request's own address.
  server.Post(R"(/api/settings/access-points/([^/]+)/apply-levels)",
              guarded([&context](const http::Request& request, http::Response& response) {
                std::string mac = mac_of_path(request);
                std::optional<SessionStore::Session> session = session_of(context, request);
                Db db = context.open_db();
                bool created = false;
                json answer;
                write_transaction(db, [&] {
                  answer = request_level_apply(db, mac, session ? session->user : "", std::time(nullptr),
                                               context.settings.agent_period, &created);
                });
                send_json(response, created ? 202 : 200, answer);
              }));

  server.Get(R"(/api/settings/level-requests/(\d{1,9}))",
             guarded([&context](const http::Request& request, http::Response& response) {
               Db db = context.open_db();
               json answer = level_request_json(db, std::stoll(request.matches[1]), std::time(nullptr),
                                                context.settings.agent_period);
               if (answer.is_null()) throw HttpError(404, "no such level request");
               send_json(response, 200, answer);
             }));

  server.Post("/api/settings/probe", guarded([&context](const http::Request& request, http::Response& response) {
    json body = body_of(request);
    std::optional<StoredSecrets> stored;
    // The MAC of a stored access point lets its secrets fill the empty fields.
    if (body.contains("mac") && !body["mac"].is_null() && !(body["mac"].is_string() && body["mac"].empty())) {
      std::optional<std::string> mac =
          body["mac"].is_string() ? normalized_mac(body["mac"].get<std::string>()) : std::nullopt;
      if (!mac) throw BadRequest("please correct the marked fields", {{"mac", "a MAC address has the form 00:3A:99:A1:00:03"}});
      Db db = context.open_db();
      stored = stored_secrets(db, *mac);
    }
    ApForm form = read_form(body, stored, false);
    ProbeResult result;
    {
      std::lock_guard<std::mutex> lock(context.snmp_mutex);
      result = probe_access_point(form.snmp, 5000);
    }
    json answer = result.ok ? json{{"ok", true}, {"mac", result.mac}}
                            : json{{"ok", false}, {"error", result.error}, {"cause", result.cause}};
    if (result.ok) answer.update(power_levels_json(result.levels));
    send_json(response, 200, answer);
  }));

  server.Get("/api/settings/thresholds", guarded([&context](const http::Request&, http::Response& response) {
    Db db = context.open_db();
    send_json(response, 200, load_thresholds(db).to_json());
  }));

  server.Put("/api/settings/thresholds", guarded([&context](const http::Request& request, http::Response& response) {
    json body = body_of(request);
    std::map<std::string, std::string> errors;
    std::vector<Param> values;
    for (const ThresholdField& field : kThresholds) {
      if (!body.contains(field.name) || !body[field.name].is_number_integer() ||
          body[field.name].get<int64_t>() < field.lowest || body[field.name].get<int64_t>() > field.highest) {
        errors[field.name] = field.message;
      } else {
        values.push_back(static_cast<int32_t>(body[field.name].get<int64_t>()));
      }
    }
    if (errors.empty() && body["window_count"].get<int64_t>() > body["window_length"].get<int64_t>()) {
      errors["window_count"] = "the count within the window cannot exceed the window's length";
    }
    if (!errors.empty()) throw BadRequest("please correct the marked fields", errors);
    Db db = context.open_db();
    std::string sql = "UPDATE configuration SET ";
    for (size_t i = 0; i < std::size(kThresholds); ++i) {
      sql += std::string(i ? ", " : "") + kThresholds[i].column + " = ?";
    }
    write_transaction(db, [&] {
      // The agent reads the first row; a database without one gets it.
      if (db.exec(sql, values) == 0) {
        db.exec("INSERT INTO configuration (name, description, rssithreshold, snrthreshold, windowlength, "
                "windowcount, consecutivecount) VALUES ('default', 'Alert thresholds', ?, ?, ?, ?, ?)",
                values);
      }
    });
    send_json(response, 200, load_thresholds(db).to_json());
  }));
}

}  // namespace qweb
