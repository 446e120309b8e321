/* Field types and display bases of registered header fields. */
#ifndef EPAN_FTYPES_H
#define EPAN_FTYPES_H

/* The numbers are written out because host and dissectors share them through
   header_field_info.type; changing one means rebuilding both sides. */
enum ftenum {
    FT_NONE = 0,        /* no value: a text-only item */
    FT_PROTOCOL = 1,
    FT_BOOLEAN = 2,
    FT_UINT8 = 3,
    FT_UINT16 = 4,
    FT_UINT24 = 5,
    FT_UINT32 = 6,
    FT_UINT64 = 7,
    FT_INT8 = 8,
    FT_INT16 = 9,
    FT_INT24 = 10,
    FT_INT32 = 11,
    FT_INT64 = 12,
    FT_FLOAT = 13,
    FT_DOUBLE = 14,
    FT_ABSOLUTE_TIME = 15,
    FT_RELATIVE_TIME = 16,
    FT_STRING = 17,
    FT_STRINGZ = 18,
    FT_UINT_STRING = 19,
    FT_ETHER = 20,
    FT_BYTES = 21,
    FT_UINT_BYTES = 22,
    FT_IPv4 = 23,
    FT_IPv6 = 24,
    FT_IPXNET = 25,
    FT_FRAMENUM = 26,
    FT_PCRE = 27,
    FT_GUID = 28,
    FT_OID = 29,
    FT_EUI64 = 30,
    /* Follows FT_EUI64 and so is 31, the count of types while the values run from 0 without a gap.
       Add new types before it. */
    FT_NUM_TYPES
};

typedef enum {
    BASE_NONE = 0,
    BASE_DEC = 1,
    BASE_HEX = 2,
    BASE_OCT = 3,
    BASE_DEC_HEX = 4,
    BASE_HEX_DEC = 5,
    BASE_CUSTOM = 6
} base_display_e;

#endif
