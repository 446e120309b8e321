// tcp_dissect_pdus: cuts a direction's bytes into the PDUs of the
// protocol it carries. Bytes of an incomplete PDU are copied once and
// only appended to, so a PDU over many segments costs its length.
#include "host/lib/dissectors/tcp_pdu_framer.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "epan/column-utils.h"
#include "epan/dissectors/packet-tcp.h"
#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/tcp_flow.h"
#include "host/lib/dissectors/reassembly_items.h"
#include "host/lib/dissectors/tcp_pdu_search.h"
#include "host/lib/exceptions.h"
#include "host/lib/field_table.h"
#include "host/lib/packet.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

int hf_skipped = -1;
int hf_segments = -1;
int hf_segment = -1;
int ett_segments = -1;

// The largest pending PDU given its whole length ahead; a larger one
// grows with its bytes, so that a length no bytes follow costs nothing.
constexpr size_t kPendingReserve = 64 * 1024;

using PduLengthFn = guint (*)(packet_info*, tvbuff_t*, int);

// What the length function says of the bytes at an offset.
enum class Length { kRead, kBad, kNeedMore };

// Bytes handed on in one piece, captured only, and where segments begin
// in them.
struct View {
  tvbuff_t* tvb;
  const std::vector<guint>* starts;
  const std::vector<guint32>* frames;  // of each start; NULL: this frame's
};

class PduFramer {
 public:
  // need_more: the length function may say TCP_PDU_LEN_NEED_MORE;
  // is_pdu_start: the protocol's own test of a candidate start, or null.
  PduFramer(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
            guint fixed_len, PduLengthFn get_pdu_len, dissector_t dissect_pdu,
            bool need_more = false, tcp_pdu_start_test is_pdu_start = nullptr)
      : tvb_(tvb),
        pinfo_(pinfo),
        tree_(tree),
        name_(pinfo->current_proto != nullptr ? pinfo->current_proto : "TCP"),
        fixed_len_(fixed_len),
        get_pdu_len_(get_pdu_len),
        dissect_pdu_(dissect_pdu),
        need_more_(need_more),
        is_pdu_start_(is_pdu_start) {}

  // With the direction's state when there is one and desegmenting is
  // asked for, else segment by segment.
  void Handle(packet_info* pinfo, gboolean desegment) {
    if (pinfo->tcp_flow == nullptr || !desegment) {
      Cut();
    } else {
      Reassemble(&pinfo->tcp_flow->pdu);
    }
  }

  // No state between segments: each PDU is dissected on what this
  // buffer holds of it.
  void Cut() {
    guint captured = tvb_length(tvb_);
    guint reported = tvb_reported_length(tvb_);
    guint offset = 0;
    while (offset < reported) {
      guint pdu_len = get_pdu_len_(pinfo_, tvb_, static_cast<int>(offset));
      // A length field cut by the end: what is left stands for the PDU.
      if (NeedMore(pdu_len)) pdu_len = reported - offset;
      if (Bogus(pdu_len)) {
        AddMalformedItem(tvb_, pinfo_, tree_, name_);
        return;
      }
      guint rest = reported - offset;
      guint present = captured > offset ? captured - offset : 0;
      Dissect(tvb_new_subset(tvb_, offset, std::min(pdu_len, present),
                             std::min(pdu_len, rest)));
      if (pdu_len >= rest) return;
      offset += pdu_len;
    }
  }

  // With the direction's state: PDUs over several segments are
  // dissected whole in the frame that completes them.
  void Reassemble(TcpPduState* s) {
    guint captured = tvb_length(tvb_);
    guint reported = tvb_reported_length(tvb_);
    guint offset = static_cast<guint>(std::min<size_t>(s->skip, reported));
    s->skip -= offset;
    if (s->skip_lost && offset > 0) {
      AddSkippedItem(tvb_, 0, std::min(offset, captured), offset);
    }
    if (s->skip == 0) s->skip_lost = false;
    lost_ = reported - std::max(captured, offset);
    if (offset < captured) {
      // Only captured bytes are framed or kept; the lost ones come after.
      own_ = lost_ == 0 ? tvb_ : tvb_new_subset(tvb_, 0, captured, captured);
      static const std::vector<guint> kNoStarts;
      const bool starts = s->boundaries != nullptr;
      Run(s,
          View{own_, starts ? s->boundaries : &kNoStarts,
               starts ? s->boundary_frames : nullptr},
          offset);
    }
    if (lost_ > 0) LoseTail(s, lost_);
    MarkSegmentInfo(s);
  }

 private:
  bool Bogus(guint pdu_len) const {
    return pdu_len < fixed_len_ || pdu_len == 0 ||
           pdu_len > GlobalSettings().reassembly_limit;
  }

  bool NeedMore(guint pdu_len) const {
    return need_more_ && pdu_len == TCP_PDU_LEN_NEED_MORE;
  }

  void Dissect(tvbuff_t* pdu) {
    tvb_->packet->NoteTcpPduDissected();
    CallGuarded(dissect_pdu_, name_, pdu, pinfo_, tree_);
  }

  // kBad when the length at offset cannot be read or cannot be right.
  Length ReadLength(tvbuff_t* tvb, guint offset, guint* pdu_len) {
    try {
      *pdu_len = get_pdu_len_(pinfo_, tvb, static_cast<int>(offset));
    } catch (const BoundsError&) {
      return Length::kBad;
    }
    if (NeedMore(*pdu_len)) {
      // A length field as long as the largest PDU is none.
      return tvb_length(tvb) - offset < GlobalSettings().reassembly_limit
                 ? Length::kNeedMore
                 : Length::kBad;
    }
    return Bogus(*pdu_len) ? Length::kBad : Length::kRead;
  }

  // The protocol's test of a candidate PDU of pdu_len bytes at offset.
  bool AcceptsStart(tvbuff_t* tvb, guint offset, guint pdu_len) {
    try {
      return is_pdu_start_(pinfo_, tvb_new_subset(tvb, offset, pdu_len,
                                                  pdu_len)) != FALSE;
    } catch (const BoundsError&) {
      return false;
    }
  }

  // A bad length ends the framing: its segment gets the malformed item,
  // and the search for a PDU start goes on from the next segment.
  void BadLength(TcpPduState* s) {
    AddMalformedItem(tvb_, pinfo_, tree_, name_);
    s->LoseFraming();
  }

  // Frames or searches the view from offset to its end.
  void Run(TcpPduState* s, View view, guint offset) {
    while (offset < tvb_length(view.tvb)) {
      if (s->searching) {
        Search(s, &view, &offset);
      } else {
        Frame(s, view, &offset);
      }
    }
  }

  // Cuts PDUs from the view; stops at its end or at a bad length, after
  // which the search takes over past it.
  void Frame(TcpPduState* s, const View& view, guint* offset) {
    guint end = tvb_length(view.tvb);
    if (!s->pending.empty()) {
      if (!CompletePending(s, view, offset)) {
        // A bad length was read from the pending bytes: the view's own
        // first segment start comes later, and may be the next PDU's.
        if (s->searching) *offset = 0;
        return;
      }
    }
    while (*offset < end) {
      guint rest = end - *offset;
      if (rest < fixed_len_) {
        Pend(s, view, *offset, 0);
        *offset = end;
        return;
      }
      guint pdu_len;
      const Length read = ReadLength(view.tvb, *offset, &pdu_len);
      if (read == Length::kBad) {
        BadLength(s);
        ++*offset;
        return;
      }
      if (read == Length::kNeedMore) {
        Pend(s, view, *offset, 0);
        *offset = end;
        return;
      }
      if (pdu_len > rest) {
        Pend(s, view, *offset, pdu_len);
        *offset = end;
        return;
      }
      // A PDU that is the whole view, on wire too, is the view itself.
      const bool whole = *offset == 0 && pdu_len == end &&
                         tvb_reported_length(view.tvb) == end;
      Dissect(whole ? view.tvb
                    : tvb_new_subset(view.tvb, *offset, pdu_len, pdu_len));
      *offset += pdu_len;
    }
  }

  // Adds to the pending PDU from present at *offset; dissects it once
  // whole. True when bytes after it remain to be cut.
  bool CompletePending(TcpPduState* s, const View& present, guint* offset) {
    if (s->needed == 0) {
      Append(s, present, offset, fixed_len_);
      if (s->pending.size() < fixed_len_) return false;
      guint pdu_len;
      Length read;
      // A length field of varying size grows a byte at a time: the
      // pending bytes are the PDU's own, never the next one's.
      while ((read = ReadLength(PendingTvb(s), 0, &pdu_len)) ==
             Length::kNeedMore) {
        if (*offset >= tvb_length(present.tvb)) return false;
        Append(s, present, offset, s->pending.size() + 1);
      }
      if (read == Length::kBad) {
        BadLength(s);
        return false;
      }
      s->needed = pdu_len;
      ReserveWhole(s);
    }
    Append(s, present, offset, s->needed);
    if (s->pending.size() < s->needed) return false;
    // The packet takes the bytes over: no copy of the whole PDU.
    tvbuff_t* whole = tvb_->packet->AddDataSource("Reassembled TCP",
                                                  std::move(s->pending));
    AddSegmentItems(s, whole);
    s->Restart();
    Dissect(whole);
    return true;
  }

  // "[N Reassembled TCP Segments (L bytes): ...]" first on the
  // reassembled buffer, from the pieces the PDU's bytes came in.
  void AddSegmentItems(const TcpPduState* s, tvbuff_t* whole) {
    if (tree_ == nullptr) return;  // nothing to show them in
    std::vector<ReassembledPiece> pieces;
    guint32 at = 0;
    for (const TcpPduState::Piece& piece : s->pieces) {
      pieces.push_back({piece.frame, at, piece.length});
      at += piece.length;
    }
    AddReassemblyItems(tree_, whole, "Reassembled TCP Segments", hf_segments,
                       hf_segment, ett_segments, pieces);
  }

  // Notes that the view's bytes from..from+length went into pending, by
  // the frames of the segments they lie in.
  void NotePieces(TcpPduState* s, const View& view, guint from, guint length) {
    const guint32 current = tvb_->packet->number();
    const guint end = from + length;
    const std::vector<guint>& starts = *view.starts;
    const bool known = view.frames != nullptr &&
                       view.frames->size() == starts.size() && !starts.empty();
    while (from < end) {
      guint32 frame = current;
      guint next = end;
      if (known) {
        auto after = std::upper_bound(starts.begin(), starts.end(), from);
        if (after != starts.begin()) {
          frame = (*view.frames)[static_cast<size_t>(after - starts.begin()) - 1];
        }
        if (after != starts.end()) next = std::min(end, *after);
      }
      if (!s->pieces.empty() && s->pieces.back().frame == frame) {
        s->pieces.back().length += next - from;
      } else {
        s->pieces.push_back({frame, next - from});
      }
      from = next;
    }
  }

  // Room for the whole pending PDU at once, when its length is known and
  // small enough to grant before its bytes come: later segments append
  // without moving it.
  static void ReserveWhole(TcpPduState* s) {
    if (s->needed <= kPendingReserve) s->pending.reserve(s->needed);
  }

  // A buffer over the pending bytes, for reading lengths in them.
  tvbuff_t* PendingTvb(const TcpPduState* s) const {
    guint size = static_cast<guint>(s->pending.size());
    return NewTvb(tvb_->packet, tvb_->source, tvb_->source_offset,
                  s->pending.data(), size, size);
  }

  // Moves bytes from present into pending until it holds `target`.
  void Append(TcpPduState* s, const View& present, guint* offset,
              size_t target) {
    // A length field of varying size may hold more than the fixed part.
    if (s->pending.size() >= target) return;
    size_t want = target - s->pending.size();
    guint take = static_cast<guint>(
        std::min<size_t>(want, tvb_length(present.tvb) - *offset));
    const guint8* bytes = tvb_get_ptr(present.tvb, *offset, take);
    s->pending.insert(s->pending.end(), bytes, bytes + take);
    NotePieces(s, present, *offset, take);
    *offset += take;
  }

  void Pend(TcpPduState* s, const View& present, guint offset, size_t needed) {
    guint rest = tvb_length(present.tvb) - offset;
    const guint8* bytes = tvb_get_ptr(present.tvb, offset, rest);
    s->needed = needed;
    ReserveWhole(s);
    s->pending.assign(bytes, bytes + rest);
    s->pieces.clear();
    NotePieces(s, present, offset, rest);
    pend_start_ = present.tvb == own_ ? static_cast<int>(offset) : -1;
  }

  // Adds the view's bytes from *offset to the search and judges the
  // candidates. When a PDU start is found, *view and *offset say where
  // framing resumes; otherwise *offset is the view's end.
  void Search(TcpPduState* s, View* view, guint* offset) {
    guint end = tvb_length(view->tvb);
    const std::vector<guint>& starts = *view->starts;
    auto next = std::lower_bound(starts.begin(), starts.end(), *offset);
    // With nothing in question, bytes before the next segment start are
    // the rest of a bad length's segment, under its malformed item.
    guint from = *offset;
    if (s->pending.empty()) {
      if (next == starts.end() || *next >= end) {
        *offset = end;
        return;
      }
      from = *next;
    }
    size_t base = s->pending.size();
    searched_ = SearchedBytes{view->tvb, base, from, end};
    const guint8* bytes = tvb_get_ptr(view->tvb, from, end - from);
    s->pending.insert(s->pending.end(), bytes, bytes + (end - from));
    for (; next != starts.end() && *next < end; ++next) {
      if (*next >= from) s->starts.push_back(base + (*next - from));
    }

    tvbuff_t* held = PendingTvb(s);
    // The view's bytes end where tvb_'s captured ones do.
    PduSearchBytes in{s->pending.size(), &s->starts,
                      s->pending.size() + lost_, fixed_len_};
    const auto pdu_len = [&](size_t at) -> size_t {
      guint len;
      switch (ReadLength(held, static_cast<guint>(at), &len)) {
        case Length::kRead:
          return len;
        case Length::kNeedMore:
          return kPduLenNeedMore;
        case Length::kBad:
          break;
      }
      return 0;
    };
    std::function<bool(size_t, size_t)> accepts;
    if (is_pdu_start_ != nullptr) {
      accepts = [&](size_t at, size_t len) {
        return AcceptsStart(held, static_cast<guint>(at),
                            static_cast<guint>(len));
      };
    }
    PduSearchResult result = FindPduStart(in, s->first_start, pdu_len, accepts);
    size_t live = LiveBegin(s);
    size_t keep = result.kind == PduSearchResult::kNone
                      ? s->pending.size()
                      : s->starts[result.index];
    if (keep > live) {
      AddSkippedItem(view->tvb, Clip(live, base, from, end),
                     Clip(keep, base, from, end), keep - live);
    }
    *offset = end;
    switch (result.kind) {
      case PduSearchResult::kNone:
        s->LoseFraming();
        return;
      case PduSearchResult::kUndecided:
        s->first_start = result.index;
        Compact(s);
        return;
      case PduSearchResult::kFound:
        break;
    }
    if (keep >= base) {
      // The PDU begins in this view: framed there, as in step.
      *offset = from + static_cast<guint>(keep - base);
    } else {
      // It began in an earlier segment: what is held from it on is
      // framed as one reassembled stretch.
      reassembled_starts_.clear();
      for (size_t i = result.index; i < s->starts.size(); ++i) {
        reassembled_starts_.push_back(static_cast<guint>(s->starts[i] - keep));
      }
      view->tvb = tvb_->packet->AddDataSource(
          "Reassembled TCP", s->pending.data() + keep,
          static_cast<guint>(s->pending.size() - keep));
      view->starts = &reassembled_starts_;
      view->frames = nullptr;
      *offset = 0;
    }
    s->Restart();
  }

  // Where the bytes still in question begin in pending.
  static size_t LiveBegin(const TcpPduState* s) {
    return s->first_start < s->starts.size() ? s->starts[s->first_start]
                                             : s->pending.size();
  }

  // Drops the rejected bytes once they are most of what is held, so that
  // each byte is moved a bounded number of times.
  void Compact(TcpPduState* s) {
    size_t live = LiveBegin(s);
    if (live <= s->pending.size() / 2) return;
    s->pending.erase(s->pending.begin(),
                     s->pending.begin() + static_cast<ptrdiff_t>(live));
    s->starts.erase(s->starts.begin(),
                    s->starts.begin() + static_cast<ptrdiff_t>(s->first_start));
    for (size_t& start : s->starts) start -= live;
    s->first_start = 0;
    if (live > searched_.base) {
      searched_.from += static_cast<guint>(live - searched_.base);
      searched_.base = 0;
    } else {
      searched_.base -= live;
    }
  }

  // The view offset of pending offset `at`, whose bytes from `base` on
  // came from the view's offset `from` to `end`.
  static guint Clip(size_t at, size_t base, guint from, guint end) {
    if (at <= base) return from;
    return static_cast<guint>(std::min<size_t>(from + (at - base), end));
  }

  // "[N bytes skipped: no PDU start]" over what of them tvb holds, from
  // begin to end.
  void AddSkippedItem(tvbuff_t* tvb, guint begin, guint end, size_t count) {
    proto_tree_add_none_format(tree_, hf_skipped, tvb, static_cast<gint>(begin),
                               static_cast<gint>(end - begin),
                               "[%zu bytes skipped: no PDU start]", count);
  }

  // The capture lost the last `lost` bytes of the segment. The PDU they
  // belong to is dissected on what there is of it, which ends in a short
  // frame; the rest of it is skipped in later segments. When the lost
  // bytes reach past it, or its length is unknown, the next PDU's start
  // is lost with them.
  void LoseTail(TcpPduState* s, guint lost) {
    ++s->losses;
    if (s->searching) {
      // No candidate can be judged across the lost bytes.
      size_t live = LiveBegin(s);
      if (live < s->pending.size()) {
        const SearchedBytes& b = searched_;
        guint begin = b.view != nullptr ? Clip(live, b.base, b.from, b.end) : 0;
        guint end = b.view != nullptr ? b.end : 0;
        AddSkippedItem(b.view != nullptr ? b.view : tvb_, begin, end,
                       s->pending.size() - live);
      }
      s->LoseFraming();
      return;
    }
    if (s->pending.empty()) {
      s->LoseFraming();
      return;
    }
    size_t have = s->pending.size();
    // The whole PDU was sent; the capture only lacks part of it.
    size_t on_wire = s->needed != 0 ? s->needed : have + lost;
    bool end_known = s->needed != 0 && s->needed >= have + lost;
    size_t skip = end_known ? s->needed - have - lost : 0;
    tvbuff_t* cut;
    if (pend_start_ >= 0) {
      cut = tvb_new_subset(tvb_, pend_start_, static_cast<gint>(have),
                           static_cast<gint>(on_wire));
    } else {
      tvbuff_t* copy = tvb_->packet->AddDataSource(
          "Reassembled TCP", s->pending.data(), static_cast<guint>(have));
      AddSegmentItems(s, copy);
      cut = NewTvb(copy->packet, copy->source, 0, copy->data, copy->length,
                   static_cast<guint>(on_wire));
    }
    if (end_known) {
      s->Restart();
      s->skip = skip;
    } else {
      s->LoseFraming();
    }
    Dissect(cut);
  }

  // A segment that completes no PDU and ends inside one says so in Info.
  void MarkSegmentInfo(const TcpPduState* s) {
    Packet* packet = tvb_->packet;
    if (s->pending.empty() || packet->tcp_pdu_dissected() ||
        packet->tcp_segment_marked()) {
      return;
    }
    packet->NoteTcpSegmentMarked();
    col_append_str(pinfo_->cinfo, COL_INFO,
                   " [TCP segment of a reassembled PDU]");
  }

  tvbuff_t* tvb_;
  packet_info* pinfo_;
  proto_tree* tree_;
  const char* name_;
  guint fixed_len_;
  PduLengthFn get_pdu_len_;
  dissector_t dissect_pdu_;
  const bool need_more_;
  const tcp_pdu_start_test is_pdu_start_;
  tvbuff_t* own_ = nullptr;  // the captured bytes of tvb_
  guint lost_ = 0;  // bytes at the end of tvb_ the capture lost
  int pend_start_ = -1;  // where in tvb_ pending began, when it did here
  std::vector<guint> reassembled_starts_;  // of a stretch found searching
  // The last bytes added to the search: the view's from..end, at base in
  // pending.
  struct SearchedBytes {
    tvbuff_t* view;
    size_t base;
    guint from, end;
  } searched_{nullptr, 0, 0, 0};
};

}  // namespace

void SkipTcpGap(TcpPduState* s, uint64_t missing) {
  ++s->losses;
  // The bytes still to come of the PDU the gap begins in, when known.
  uint64_t rest;
  if (s->searching) {
    s->LoseFraming();
    return;
  }
  if (s->skip > 0) {
    rest = s->skip;
  } else if (!s->pending.empty() && s->needed != 0) {
    rest = s->needed - s->pending.size();
  } else {
    s->LoseFraming();
    return;
  }
  if (missing > rest) {
    s->LoseFraming();
    return;
  }
  bool was_lost = s->skip_lost || s->skip == 0;
  s->Restart();
  s->skip = static_cast<size_t>(rest - missing);
  s->skip_lost = was_lost;
}

void RegisterTcpFramerFields(int proto_tcp) {
  static hf_register_info hf[] = {
      {&hf_skipped,
       {"Bytes skipped", "tcp.pdu.skipped", FT_NONE, BASE_NONE, nullptr, 0,
        "Bytes passed over where no PDU begins, after bytes were lost",
        HFILL}},
      {&hf_segments,
       {"Reassembled TCP Segments", "tcp.segments", FT_NONE, BASE_NONE,
        nullptr, 0, "The segments a PDU was put together from", HFILL}},
      {&hf_segment,
       {"TCP Segment", "tcp.segment", FT_FRAMENUM, BASE_NONE, nullptr, 0,
        "A frame that carried part of the reassembled PDU", HFILL}},
  };
  static gint* ett[] = {&ett_segments};
  proto_register_field_array(proto_tcp, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
  SetInDissectorTrees(hf_skipped);
  SetInDissectorTrees(hf_segments);
  SetInDissectorTrees(hf_segment);
}

}  // namespace host

gboolean tcp_get_stream_info(const packet_info* pinfo, tcp_stream_info* info) {
  if (pinfo == nullptr || pinfo->tcp_flow == nullptr) return FALSE;
  const tcp_flow* flow = pinfo->tcp_flow;
  info->direction = flow->direction;
  info->from_start = flow->syn_seen ? TRUE : FALSE;
  info->losses = flow->pdu.losses;
  return TRUE;
}

void tcp_dissect_pdus(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                      gboolean proto_desegment, guint fixed_len,
                      guint (*get_pdu_len)(packet_info*, tvbuff_t*, int),
                      dissector_t dissect_pdu) {
  host::PduFramer framer(tvb, pinfo, tree, fixed_len, get_pdu_len, dissect_pdu);
  framer.Handle(pinfo, proto_desegment);
}

void tcp_dissect_pdus_checked(tvbuff_t* tvb, packet_info* pinfo,
                              proto_tree* tree, gboolean proto_desegment,
                              guint fixed_len,
                              guint (*get_pdu_len)(packet_info*, tvbuff_t*, int),
                              dissector_t dissect_pdu,
                              tcp_pdu_start_test is_pdu_start) {
  host::PduFramer framer(tvb, pinfo, tree, fixed_len, get_pdu_len, dissect_pdu,
                         true, is_pdu_start);
  framer.Handle(pinfo, proto_desegment);
}
