// A version 2c responder on loopback whose answers the test writes: error
// statuses, empty variable lists and identifiers in any order, which no
// well-behaved agent produces. It answers each request with the next
// scripted response and stays silent once the script is used up.
#ifndef QUORVANE_TESTS_SNMP_SCRIPTED_AGENT_H_
#define QUORVANE_TESTS_SNMP_SCRIPTED_AGENT_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snmptest {

struct ScriptedVarbind {
  std::vector<unsigned long> name;
  unsigned char type;  // BER tag, for instance 0x02 INTEGER, 0x04 OCTET STRING, 0x82 endOfMibView
  std::string value;   // encoded contents of the value
};

struct ScriptedResponse {
  int errstat = 0;
  int errindex = 0;
  std::vector<ScriptedVarbind> varbinds;
};

// What one request asked: its PDU type (0xA0 GET, 0xA5 GETBULK), the two
// integers after its request-id (error-status and error-index, or for a
// GETBULK non-repeaters and max-repetitions) and its variables' names.
struct ScriptedRequest {
  unsigned char type = 0;
  long second = 0;
  long third = 0;
  std::vector<std::vector<unsigned long>> names;
};

// The contents of an INTEGER value.
std::string ber_integer(long value);

class ScriptedAgent {
 public:
  explicit ScriptedAgent(std::vector<ScriptedResponse> script);
  ~ScriptedAgent();
  ScriptedAgent(const ScriptedAgent&) = delete;
  ScriptedAgent& operator=(const ScriptedAgent&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Requests received so far.
  int requests() const { return requests_; }
  // The requests received so far that could be read, in order.
  std::vector<ScriptedRequest> received() const;

 private:
  void serve();
  void record(const std::string& data, unsigned char pdu_type, size_t pos);

  int fd_ = -1;
  int port_ = 0;
  std::vector<ScriptedResponse> script_;
  std::atomic<int> requests_{0};
  mutable std::mutex received_mutex_;
  std::vector<ScriptedRequest> received_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace snmptest

#endif  // QUORVANE_TESTS_SNMP_SCRIPTED_AGENT_H_
