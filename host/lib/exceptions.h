// Bounds errors raised by buffer accessors and caught by the host around
// every dissector call. Dissectors neither throw nor catch them.
#ifndef HOST_LIB_EXCEPTIONS_H_
#define HOST_LIB_EXCEPTIONS_H_

#include <exception>

namespace host {

class BoundsError : public std::exception {
 public:
  // A short frame: the bytes existed on the wire but were not captured.
  // Otherwise the packet itself is too short for what it claims.
  explicit BoundsError(bool short_frame) : short_frame_(short_frame) {}
  bool short_frame() const { return short_frame_; }
  const char* what() const noexcept override {
    return short_frame_ ? "Short Frame" : "Malformed Packet";
  }

 private:
  bool short_frame_;
};

// Raised when one packet's tree would hold more items than the limit in
// Settings: a hostile message could otherwise build millions of them. The
// host catches it like a bounds error and notes it in the tree.
class TreeLimitError : public std::exception {
 public:
  const char* what() const noexcept override { return "Too many items"; }
};

}  // namespace host

#endif  // HOST_LIB_EXCEPTIONS_H_
