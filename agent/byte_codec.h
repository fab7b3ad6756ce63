// A flat byte string of numbers and texts, for what the agent hands between
// its own processes and keeps in its own files: numbers as 4 bytes in this
// machine's order (writer and reader are the same program on the same
// machine), texts as their length and bytes. The reader checks every length
// against what is left, so a short or damaged string is refused, never
// overrun.
#ifndef QUORVANE_AGENT_BYTE_CODEC_H_
#define QUORVANE_AGENT_BYTE_CODEC_H_

#include <cstdint>
#include <cstring>
#include <string>

class ByteWriter {
 public:
  void number(int32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(const std::string& value) {
    number(static_cast<int32_t>(value.size()));
    bytes_ += value;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}
  bool number(int32_t* value) {
    if (bytes_.size() - at_ < sizeof *value) return false;
    std::memcpy(value, bytes_.data() + at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  bool number(int16_t* value) {
    int32_t wide = 0;
    if (!number(&wide)) return false;
    *value = static_cast<int16_t>(wide);
    return true;
  }
  bool flag(bool* value) {
    int32_t wide = 0;
    if (!number(&wide)) return false;
    *value = wide != 0;
    return true;
  }
  bool text(std::string* value) {
    int32_t length = 0;
    if (!number(&length) || length < 0 || bytes_.size() - at_ < static_cast<size_t>(length)) {
      return false;
    }
    value->assign(bytes_, at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

#endif  // QUORVANE_AGENT_BYTE_CODEC_H_
