// tcp_dissect_pdus: cuts a direction's bytes into the PDUs of the
// protocol it carries. Bytes of an incomplete PDU are copied once and
// only appended to, so a PDU over many segments costs its length.
#include "host/lib/dissectors/tcp_reassembly.h"

#include <algorithm>

#include "epan/dissectors/packet-tcp.h"
#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/tcp_flow.h"
#include "host/lib/exceptions.h"
#include "host/lib/packet_context.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

int hf_stopped = -1;

using PduLengthFn = guint (*)(packet_info*, tvbuff_t*, int);

class PduFramer {
 public:
  PduFramer(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
            guint fixed_len, PduLengthFn get_pdu_len, dissector_t dissect_pdu)
      : tvb_(tvb),
        pinfo_(pinfo),
        tree_(tree),
        name_(pinfo->current_proto != nullptr ? pinfo->current_proto : "TCP"),
        fixed_len_(fixed_len),
        get_pdu_len_(get_pdu_len),
        dissect_pdu_(dissect_pdu) {}

  // No state between segments: each PDU is dissected on what this
  // buffer holds of it.
  void Cut() {
    guint captured = tvb_length(tvb_);
    guint reported = tvb_reported_length(tvb_);
    guint offset = 0;
    while (offset < reported) {
      guint pdu_len = get_pdu_len_(pinfo_, tvb_, static_cast<int>(offset));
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
    if (s->dead) {
      proto_tree_add_none_format(
          tree_, hf_stopped, tvb_, 0, -1,
          "[Dissection of this direction stopped after a bad PDU length]");
      return;
    }
    guint captured = tvb_length(tvb_);
    guint reported = tvb_reported_length(tvb_);
    guint offset = static_cast<guint>(std::min<size_t>(s->skip, reported));
    s->skip -= offset;
    if (offset < captured) {
      // Only captured bytes are framed or kept; the lost ones come after.
      Frame(s,
            captured == reported ? tvb_
                                 : tvb_new_subset(tvb_, 0, captured, captured),
            offset);
    }
    guint lost = reported - std::max(captured, offset);
    if (lost > 0 && !s->dead) LoseTail(s, lost);
  }

 private:
  bool Bogus(guint pdu_len) const {
    return pdu_len < fixed_len_ || pdu_len == 0 ||
           pdu_len > GlobalSettings().reassembly_limit;
  }

  void Dissect(tvbuff_t* pdu) {
    CallGuarded(dissect_pdu_, name_, pdu, pinfo_, tree_);
  }

  // False when the length could not be read or is bogus: the framing of
  // the direction is lost, and it stops here.
  bool PduLength(TcpPduState* s, tvbuff_t* tvb, guint offset, guint* pdu_len) {
    bool ok;
    try {
      *pdu_len = get_pdu_len_(pinfo_, tvb, static_cast<int>(offset));
      ok = !Bogus(*pdu_len);
    } catch (const BoundsError&) {
      ok = false;
    }
    if (!ok) {
      AddMalformedItem(tvb_, pinfo_, tree_, name_);
      s->Restart();
      s->dead = true;
    }
    return ok;
  }

  // Cuts the captured bytes of this segment from offset on.
  void Frame(TcpPduState* s, tvbuff_t* present, guint offset) {
    if (!s->pending.empty() && !CompletePending(s, present, &offset)) return;
    guint end = tvb_length(present);
    while (offset < end) {
      guint rest = end - offset;
      if (rest < fixed_len_) {
        Pend(s, present, offset, 0);
        return;
      }
      guint pdu_len;
      if (!PduLength(s, present, offset, &pdu_len)) return;
      if (pdu_len > rest) {
        Pend(s, present, offset, pdu_len);
        return;
      }
      Dissect(tvb_new_subset(present, offset, pdu_len, pdu_len));
      offset += pdu_len;
    }
  }

  // Adds to the pending PDU from present at *offset; dissects it once
  // whole. True when bytes after it remain to be cut.
  bool CompletePending(TcpPduState* s, tvbuff_t* present, guint* offset) {
    if (s->needed == 0) {
      Append(s, present, offset, fixed_len_);
      if (s->pending.size() < fixed_len_) return false;
      tvbuff_t* header =
          NewTvb(present->packet, present->source, present->source_offset,
                 s->pending.data(), static_cast<guint>(s->pending.size()),
                 static_cast<guint>(s->pending.size()));
      guint pdu_len;
      if (!PduLength(s, header, 0, &pdu_len)) return false;
      s->needed = pdu_len;
    }
    Append(s, present, offset, s->needed);
    if (s->pending.size() < s->needed) return false;
    tvbuff_t* whole =
        present->packet->AddDataSource("Reassembled TCP", s->pending.data(),
                                       static_cast<guint>(s->pending.size()));
    s->Restart();
    Dissect(whole);
    return true;
  }

  // Moves bytes from present into pending until it holds `target`.
  void Append(TcpPduState* s, tvbuff_t* present, guint* offset, size_t target) {
    size_t want = target - s->pending.size();
    guint take = static_cast<guint>(
        std::min<size_t>(want, tvb_length(present) - *offset));
    const guint8* bytes = tvb_get_ptr(present, *offset, take);
    s->pending.insert(s->pending.end(), bytes, bytes + take);
    *offset += take;
  }

  void Pend(TcpPduState* s, tvbuff_t* present, guint offset, size_t needed) {
    guint rest = tvb_length(present) - offset;
    const guint8* bytes = tvb_get_ptr(present, offset, rest);
    s->pending.assign(bytes, bytes + rest);
    s->needed = needed;
    pend_start_ = static_cast<int>(offset);
  }

  // The capture lost the last `lost` bytes of the segment. The PDU they
  // belong to is dissected on what there is of it, which ends in a short
  // frame; the rest of it is skipped in later segments.
  void LoseTail(TcpPduState* s, guint lost) {
    if (s->pending.empty()) return;
    size_t have = s->pending.size();
    // The whole PDU was sent; the capture only lacks part of it.
    size_t on_wire = s->needed != 0 ? s->needed : have + lost;
    size_t skip = s->needed > have + lost ? s->needed - have - lost : 0;
    tvbuff_t* cut;
    if (pend_start_ >= 0) {
      cut = tvb_new_subset(tvb_, pend_start_, static_cast<gint>(have),
                           static_cast<gint>(on_wire));
    } else {
      tvbuff_t* copy = tvb_->packet->AddDataSource(
          "Reassembled TCP", s->pending.data(), static_cast<guint>(have));
      cut = NewTvb(copy->packet, copy->source, 0, copy->data, copy->length,
                   static_cast<guint>(on_wire));
    }
    s->Restart();
    s->skip = skip;
    Dissect(cut);
  }

  tvbuff_t* tvb_;
  packet_info* pinfo_;
  proto_tree* tree_;
  const char* name_;
  guint fixed_len_;
  PduLengthFn get_pdu_len_;
  dissector_t dissect_pdu_;
  int pend_start_ = -1;  // where in tvb_ pending began, when it did here
};

}  // namespace

void RegisterTcpReassemblyFields(int proto_tcp) {
  static hf_register_info hf[] = {
      {&hf_stopped,
       {"PDU dissection stopped", "tcp.pdu.stopped", FT_NONE, BASE_NONE,
        nullptr, 0, "A bad PDU length ended the framing of this direction",
        HFILL}},
  };
  proto_register_field_array(proto_tcp, hf, G_N_ELEMENTS(hf));
}

}  // namespace host

void tcp_dissect_pdus(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                      gboolean proto_desegment, guint fixed_len,
                      guint (*get_pdu_len)(packet_info*, tvbuff_t*, int),
                      dissector_t dissect_pdu) {
  host::PduFramer framer(tvb, pinfo, tree, fixed_len, get_pdu_len, dissect_pdu);
  if (pinfo->tcp_flow == nullptr || !proto_desegment) {
    framer.Cut();
  } else {
    framer.Reassemble(&pinfo->tcp_flow->pdu);
  }
}
