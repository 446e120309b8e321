// libpcap speaks DLT_ values, capture files and the dissectors LINKTYPE_
// values; the two differ for a few link types only.
#ifndef HOST_CAPTURE_LINK_TYPE_H_
#define HOST_CAPTURE_LINK_TYPE_H_

namespace host {

int LinkTypeOfDlt(int dlt);
int DltOfLinkType(int linktype);

}  // namespace host

#endif  // HOST_CAPTURE_LINK_TYPE_H_
