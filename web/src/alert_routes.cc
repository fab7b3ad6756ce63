// The alerts list and what a person does with an alert: acknowledge it,
// clear it, or delete it so that the agent may raise it again.
#include "web/src/console.h"
#include "web/src/queries.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace qweb {

namespace {

// The three values that together pick one alerts row in the WHERE clause that change adds. Both
// MACs are held in the agent's normalized form.
struct AlertKey {
  int32_t kind_id;
  std::string station_mac;
  std::string ap_mac;
};

// The alert a request names. The agent writes every MAC in one form; a text
// in another form names no alert and is refused as malformed.
AlertKey key_of(const json& body) {
  // Problems are gathered per field before anything is thrown, so one 400 answer names every wrong
  // field at once.
  std::map<std::string, std::string> fields;
  AlertKey key{};
  // The kind must be a JSON integer that alert_kind recognizes. A float, a string or an unknown
  // number all land in fields.
  if (!body.contains("kind_id") || !body["kind_id"].is_number_integer() ||
      alert_kind(body["kind_id"].get<int64_t>()) == nullptr) {
    fields["kind_id"] = "an alert kind is a number from 1001 to 1005";
  } else {
    key.kind_id = static_cast<int32_t>(body["kind_id"].get<int64_t>());
  }
  // Each field name is paired with the member it fills, so both MACs go through one check. A
  // missing or non-string value is "required", and text normalized_mac rejects gets the form
  // message.
  for (auto [name, target] : {std::pair{"station_mac", &key.station_mac}, std::pair{"ap_mac", &key.ap_mac}}) {
    if (!body.contains(name) || !body[name].is_string()) {
      fields[name] = "required";
    } else if (std::optional<std::string> mac = normalized_mac(body[name].get<std::string>())) {
      *target = *mac;
    } else {
      fields[name] = "a MAC address has the form 00:1A:2B:3C:4D:5E";
    }
  }
  // guarded turns BadRequest into a 400 answer whose "fields" object carries these per-field
  // messages.
  if (!fields.empty()) throw BadRequest("please name the alert", fields);
  return key;
}

// `statement` is the action without its WHERE clause. change appends the same three-column match,
// so acknowledge, clear and delete all pick their row the same way.
void change(Context& context, const http::Request& request, http::Response& response,
            const std::string& statement) {
  // key_of throws before the database is opened, so a malformed request never reaches it.
  AlertKey key = key_of(body_of(request));
  Db db = context.open_db();
  // The parameters bind in placeholder order: kind, station MAC, AP MAC.
  long changed = db.exec(statement + " WHERE alertid = ? AND stationmacaddress = ? AND apmacaddress = ?",
                         {key.kind_id, key.station_mac, key.ap_mac});
  // No affected row means no alert with this key, so a second delete of the same alert gets 404.
  if (changed == 0) throw HttpError(404, "no such alert");
  send_json(response, 200, json{{"changed", changed}});
}

}  // namespace

void add_alert_routes(http::Server& server, Context& context) {
  server.Get("/api/alerts", guarded([&context](const http::Request& request, http::Response& response) {
    // A missing status means "all". Any other value is refused before the database is opened.
    std::string status = request.has_param("status") ? request.get_param_value("status") : "all";
    if (status != "open" && status != "new" && status != "acknowledged" && status != "cleared" && status != "all") {
      throw BadRequest("status is one of open, new, acknowledged, cleared, all");
    }
    Db db = context.open_db();
    send_json(response, 200, json{{"alerts", query_alerts(db, status, context.client_list)}});
  }));
  server.Post("/api/alerts/acknowledge",
              guarded([&context](const http::Request& request, http::Response& response) {
                change(context, request, response, "UPDATE alerts SET acknowledge = 1");
              }));
  server.Post("/api/alerts/clear", guarded([&context](const http::Request& request, http::Response& response) {
    change(context, request, response, "UPDATE alerts SET cleared = 1");
  }));
  server.Post("/api/alerts/delete", guarded([&context](const http::Request& request, http::Response& response) {
    change(context, request, response, "DELETE FROM alerts");
  }));
}

}  // namespace qweb
