// What dissectors keep for one TCP connection (epan/conversation.h): one
// entry per protocol, destroyed with the connection. Owned by the
// connection table's entry; not thread-safe, as dissection is not.
#ifndef HOST_LIB_CONVERSATION_H_
#define HOST_LIB_CONVERSATION_H_

#include <glib.h>

#include <cstddef>
#include <vector>

struct conversation {
  conversation() = default;
  conversation(const conversation&) = delete;
  conversation& operator=(const conversation&) = delete;
  ~conversation() { Clear(); }

  // Destroys every entry's data: the connection is forgotten or begins anew.
  void Clear();
  size_t held_bytes() const { return held; }

  struct Entry {
    int proto;
    void* data;
    GDestroyNotify destroy;
    size_t held;
  };
  std::vector<Entry> entries;
  size_t held = 0;  // the entries' held bytes added up
};

#endif  // HOST_LIB_CONVERSATION_H_
