// The C interface from a program written in C11, as device firmware would use it: built
// in the suite against the staged public headers, and by tools/check-install.sh against an
// installed tree. Prints one line per failed check and exits 1 if there was any. With
// ZEZI_VIDAD_DEVICE_ONLY defined it makes only the device library's calls (open, the opener,
// signed opening, strerror, version), and links against that library alone. In the suite it also
// runs the published signed sequences (tests/vectors/signed_envelopes.json, as C tables in
// ZEZI_VIDAD_SIGNED_SEQUENCES) through zezi_vidad_open_signed.
// mkdtemp and rmdir, for the files the device reads.
#define _POSIX_C_SOURCE 200809L

#include <openssl/crypto.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// One header alone, which names ZEZI_VIDAD_VERSION_STRING and so brings version.h: the
// device's, which declares the device library's calls and no other, or the full one's.
#ifdef ZEZI_VIDAD_DEVICE_ONLY
#include <zezi_vidad/device.h>
#else
#include <zezi_vidad/zezi_vidad.h>
#endif

static int failures = 0;

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

#define CHECK_STATUS(call, expected)                                                        \
  do {                                                                                      \
    const zezi_vidad_status got_ = (call);                                                  \
    if (got_ != (expected)) {                                                               \
      printf("%s:%d: %s gave %d (%s), expected %s\n", __FILE__, __LINE__, #call, (int)got_, \
             zezi_vidad_strerror(got_), #expected);                                         \
      ++failures;                                                                           \
    }                                                                                       \
  } while (0)

// Order n of the P-256 group: the first scalar that is not a key.
static const uint8_t group_order[ZEZI_VIDAD_SCALAR_SIZE] = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

struct opened {
  uint8_t ssid[ZEZI_VIDAD_SSID_MAX_SIZE];
  size_t ssid_length;
  char psk[ZEZI_VIDAD_PSK_BUFFER_SIZE];
};

static void fill(struct opened* out) {
  memset(out, 0x5a, sizeof *out);
}

// Whether a refused opening left every output as fill() made it.
static int untouched(const struct opened* out) {
  struct opened filled;
  fill(&filled);
  return memcmp(out, &filled, sizeof filled) == 0;
}

static zezi_vidad_status open_into(const char* envelope, size_t length,
                                   const uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE],
                                   struct opened* out) {
  fill(out);
  return zezi_vidad_open(envelope, length, scalar, out->ssid, sizeof out->ssid, &out->ssid_length,
                         out->psk, sizeof out->psk);
}

// A published vector (tests/vectors/envelopes.json, "valid-plain-ssid"): an envelope sealed
// elsewhere, which the device side alone opens to a known network.
static const uint8_t vector_scalar[ZEZI_VIDAD_SCALAR_SIZE] = {
    0xab, 0x6b, 0x56, 0x55, 0x27, 0xc7, 0xd2, 0x94, 0x32, 0x78, 0xc6, 0x2a, 0x41, 0x10, 0xc3, 0x5c,
    0xe4, 0x46, 0xc7, 0xb3, 0x87, 0x6b, 0x4d, 0x42, 0xce, 0x05, 0x57, 0x7b, 0x2e, 0x81, 0xaf, 0xaf,
};
static const char vector_envelope[] =
    "{\n"
    "  \"format\": \"tolvane-wifi-drive/v1\",\n"
    "  \"eph_pub\": "
    "\"BCz1CTe08Xk7QYzErmZyJm7fwrmklIIN2th5tz/7BOjtuJOGlBzXgRDWtAvtF/hLuUAD0Tp/"
    "y4Li3bGsuOYrYXA=\",\n"
    "  \"salt\": \"HcpTvZrGsK62lJIzgSpdSw==\",\n"
    "  \"nonce\": \"xOnVY6dTL0DTHH7Y\",\n"
    "  \"sealed\": "
    "\"tbIuL1yb/Z6wGzdo186KIw9vDDW8auARkFtYMHUcTrnGwIU/"
    "cgtp4+70RvysiK9Dugpi9nR9IZWN0MtNzSfobhOpkEiU/"
    "T346ti0KIjWS16dFlGSse2s9tJN5qj4xpV10dSRsagd1elZm8hzRcip+WmHH1+BMst9IOdvRcs=\"\n"
    "}\n";
static const char vector_ssid[] = "Tournament";
static const char vector_psk[] = "d4b8bd9cbea7d29f65747d41124baab829800db18ef09a911f6fa54b6c007af5";

static void check_known_envelope(void) {
  const size_t length = strlen(vector_envelope);
  struct opened out;
  CHECK_STATUS(open_into(vector_envelope, length, vector_scalar, &out), ZEZI_VIDAD_OK);
  CHECK(out.ssid_length == strlen(vector_ssid) &&
        memcmp(out.ssid, vector_ssid, out.ssid_length) == 0);
  CHECK(strcmp(out.psk, vector_psk) == 0);
  OPENSSL_cleanse(&out, sizeof out);

  // Another key, a scalar that is no key, a cut text, no scalar: refused, nothing written.
  uint8_t other_scalar[ZEZI_VIDAD_SCALAR_SIZE];
  memcpy(other_scalar, vector_scalar, sizeof other_scalar);
  other_scalar[ZEZI_VIDAD_SCALAR_SIZE - 1] ^= 0x01;
  CHECK_STATUS(open_into(vector_envelope, length, other_scalar, &out), ZEZI_VIDAD_E_DOES_NOT_OPEN);
  CHECK(untouched(&out));
  CHECK_STATUS(open_into(vector_envelope, length, group_order, &out), ZEZI_VIDAD_E_PRIVATE_KEY);
  CHECK(untouched(&out));
  CHECK_STATUS(open_into(vector_envelope, length - 3, vector_scalar, &out),
               ZEZI_VIDAD_E_ENVELOPE_SYNTAX);
  CHECK(untouched(&out));
  CHECK_STATUS(open_into(vector_envelope, length, NULL, &out), ZEZI_VIDAD_E_ARGUMENT);
}

// An opener from a scalar opens as zezi_vidad_open does; a key reference that is none is
// refused before any key provider is asked (the TPM's own answers are tpm_keys's rows).
static void check_open_with(void) {
  const size_t length = strlen(vector_envelope);
  zezi_vidad_opener* opener = NULL;
  CHECK_STATUS(zezi_vidad_opener_new(vector_scalar, &opener), ZEZI_VIDAD_OK);
  struct opened out;
  fill(&out);
  CHECK_STATUS(zezi_vidad_open_with(opener, vector_envelope, length, out.ssid, sizeof out.ssid,
                                    &out.ssid_length, out.psk, sizeof out.psk),
               ZEZI_VIDAD_OK);
  CHECK(out.ssid_length == strlen(vector_ssid) &&
        memcmp(out.ssid, vector_ssid, out.ssid_length) == 0);
  CHECK(strcmp(out.psk, vector_psk) == 0);
  OPENSSL_cleanse(&out, sizeof out);
  fill(&out);
  CHECK_STATUS(zezi_vidad_open_with(opener, vector_envelope, length - 3, out.ssid, sizeof out.ssid,
                                    &out.ssid_length, out.psk, sizeof out.psk),
               ZEZI_VIDAD_E_ENVELOPE_SYNTAX);
  CHECK_STATUS(zezi_vidad_open_with(opener, vector_envelope, length, out.ssid, sizeof out.ssid,
                                    &out.ssid_length, out.psk, ZEZI_VIDAD_PSK_LENGTH),
               ZEZI_VIDAD_E_BUFFER_TOO_SMALL);
  CHECK_STATUS(zezi_vidad_open_with(NULL, vector_envelope, length, out.ssid, sizeof out.ssid,
                                    &out.ssid_length, out.psk, sizeof out.psk),
               ZEZI_VIDAD_E_ARGUMENT);
  CHECK(untouched(&out));
  zezi_vidad_opener_free(opener);

  static const char* const not_references[] = {
      "",
      "handle:",
      "handle:0x",
      "handle:81000001",
      "handle:0x123456789",
      "handle:0xg",
      "/nonexistent/fleet.tss",
      "/dev/null",
      ".",
  };
  for (size_t i = 0; i < sizeof not_references / sizeof not_references[0]; ++i) {
    opener = NULL;
    CHECK_STATUS(zezi_vidad_opener_new_from_reference(not_references[i], &opener),
                 ZEZI_VIDAD_E_NOT_KEY_REFERENCE);
    CHECK(opener == NULL);
  }
  CHECK_STATUS(zezi_vidad_opener_new_from_reference(NULL, &opener), ZEZI_VIDAD_E_ARGUMENT);
  CHECK_STATUS(zezi_vidad_opener_new_from_reference("handle:0x81000001", NULL),
               ZEZI_VIDAD_E_ARGUMENT);
}

static void check_version_and_texts(void) {
  CHECK(strcmp(zezi_vidad_version(), ZEZI_VIDAD_VERSION_STRING) == 0);
  // Every status has its own text; anything else has one shared text.
  for (int status = ZEZI_VIDAD_OK; status <= ZEZI_VIDAD_STATUS_LAST; ++status) {
    const char* text = zezi_vidad_strerror(status);
    CHECK(text != NULL && text[0] != '\0');
    CHECK(strcmp(text, zezi_vidad_strerror(-1)) != 0);
    for (int other = ZEZI_VIDAD_OK; other < status; ++other) {
      CHECK(strcmp(text, zezi_vidad_strerror(other)) != 0);
    }
  }
  CHECK(strcmp(zezi_vidad_strerror(ZEZI_VIDAD_STATUS_LAST + 1), zezi_vidad_strerror(-1)) == 0);
  // The numbers firmware may have stored stay as they were.
  CHECK(ZEZI_VIDAD_E_PAYLOAD == 15 && ZEZI_VIDAD_E_TRUST_LIST == 16);
  CHECK(ZEZI_VIDAD_E_SERIAL_REUSED == 50 && ZEZI_VIDAD_E_KEY_PROVIDER == 51 &&
        ZEZI_VIDAD_E_NOT_KEY_REFERENCE == 57 && ZEZI_VIDAD_E_SET_SSID_TAKEN == 59);
}

// What firmware does about each status: its class, one row a status.
static const struct {
  int status;
  zezi_vidad_status_class status_class;
} status_classes[] = {
    {ZEZI_VIDAD_OK, ZEZI_VIDAD_CLASS_OK},
    {ZEZI_VIDAD_E_ARGUMENT, ZEZI_VIDAD_CLASS_ARGUMENT},
    {ZEZI_VIDAD_E_BUFFER_TOO_SMALL, ZEZI_VIDAD_CLASS_ARGUMENT},
    {ZEZI_VIDAD_E_NO_MEMORY, ZEZI_VIDAD_CLASS_RESOURCE},
    {ZEZI_VIDAD_E_INTERNAL, ZEZI_VIDAD_CLASS_RESOURCE},
    {ZEZI_VIDAD_E_PRIVATE_KEY, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_PUBLIC_KEY, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_SSID, ZEZI_VIDAD_CLASS_ARGUMENT},
    {ZEZI_VIDAD_E_PSK, ZEZI_VIDAD_CLASS_ARGUMENT},
    {ZEZI_VIDAD_E_ENVELOPE_SYNTAX, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_ENVELOPE_MEMBER, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_ENVELOPE_FORMAT, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_ENVELOPE_ENCODING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_ENVELOPE_VALUE, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_DOES_NOT_OPEN, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_PAYLOAD, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_TRUST_LIST, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_FLEET_KEY_MISMATCH, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_REPLAY_STATE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_DIFFERS, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_SIGNATURE_MISSING, ZEZI_VIDAD_CLASS_UNTRUSTED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_TOO_LARGE, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_NOT_JSON, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_NOT_OBJECT, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_UNKNOWN_MEMBER, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_FORMAT_MISSING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_STATEMENT_MISSING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_SIGNATURE_MISSING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_FORMAT_REPEATED, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_STATEMENT_REPEATED, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_SIGNATURE_REPEATED, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_FORMAT_NOT_STRING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_STATEMENT_NOT_STRING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_SIGNATURE_NOT_STRING, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_FORMAT, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_STATEMENT_NOT_BASE64, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_FILE_SIGNATURE_NOT_BASE64, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_STATEMENT_SIZE, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_SIZE, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_UNKNOWN_SIGNER, ZEZI_VIDAD_CLASS_UNTRUSTED},
    {ZEZI_VIDAD_E_SUPERSEDED_SIGNER, ZEZI_VIDAD_CLASS_UNTRUSTED},
    {ZEZI_VIDAD_E_SIGNATURE_NOT_CANONICAL, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_UNCHECKED, ZEZI_VIDAD_CLASS_RESOURCE},
    {ZEZI_VIDAD_E_SIGNATURE_DOES_NOT_VERIFY, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_OTHER_FLEET, ZEZI_VIDAD_CLASS_UNTRUSTED},
    {ZEZI_VIDAD_E_OTHER_ENVELOPE, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_STATEMENT_MALFORMED, ZEZI_VIDAD_CLASS_DAMAGED},
    {ZEZI_VIDAD_E_SIGNATURE_EXPIRED, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_SIGNATURE_NOT_YET_VALID, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_SERIAL_OLDER, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_SERIAL_REUSED, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_KEY_PROVIDER, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TPM_UNREACHABLE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_KEY_HANDLE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_WRAPPED_KEY, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_KEY_NOT_P256, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TPM_REFUSED, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_NOT_KEY_REFERENCE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_SET_FULL, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_SET_SSID_TAKEN, ZEZI_VIDAD_CLASS_STALE},
    {ZEZI_VIDAD_E_FILE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_KEY_FILE_NOT_PEM, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_KEY_FILE_PUBLIC, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_KEY_FILE_NOT_P256, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_BYTE_ORDER_MARK, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_CARRIAGE_RETURN, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_NO_FINAL_LINE_FEED, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_FIRST_LINE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_VERSION, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_SERIAL_FLOOR, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_TIME_FLOOR, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_TIME_FLOOR_ZERO, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_NO_SIGNER, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_TOO_MANY_SIGNERS, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_SIGNER_LINE, ZEZI_VIDAD_CLASS_SETUP},
    {ZEZI_VIDAD_E_TRUST_LIST_FILE_SIGNER_NOT_UNCOMPRESSED, ZEZI_VIDAD_CLASS_SETUP},
};

static void check_status_classes(void) {
  const size_t count = sizeof status_classes / sizeof status_classes[0];
  CHECK(count == (size_t)ZEZI_VIDAD_STATUS_LAST + 1);
  for (size_t i = 0; i < count; ++i) {
    // In the order of the numbers, so that each status has its row once.
    CHECK(status_classes[i].status == (int)i);
    const zezi_vidad_status_class got = zezi_vidad_status_class_of(status_classes[i].status);
    if (got != status_classes[i].status_class) {
      printf("%s: class %d, expected %d\n", zezi_vidad_strerror(status_classes[i].status), (int)got,
             (int)status_classes[i].status_class);
      ++failures;
    }
  }
  // A code that is no status is the caller's mistake.
  CHECK(zezi_vidad_status_class_of(-1) == ZEZI_VIDAD_CLASS_ARGUMENT);
  CHECK(zezi_vidad_status_class_of(ZEZI_VIDAD_STATUS_LAST + 1) == ZEZI_VIDAD_CLASS_ARGUMENT);
}

// ---- signed envelopes

// Octets from hex text, in a buffer the caller frees; NULL for NULL.
static uint8_t* hex_octets(const char* hex, size_t* length) {
  if (hex == NULL) {
    *length = 0;
    return NULL;
  }
  *length = strlen(hex) / 2;
  uint8_t* octets = malloc(*length + 1);  // + 1: never a zero-size allocation
  if (octets == NULL) {
    printf("out of memory\n");
    exit(1);
  }
  for (size_t i = 0; i < *length; ++i) {
    unsigned value = 0;
    CHECK(sscanf(hex + 2 * i, "%2x", &value) == 1);
    octets[i] = (uint8_t)value;
  }
  return octets;
}

static uint64_t big_endian(const uint8_t* octets) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value = value << 8 | octets[i];
  }
  return value;
}

// The record's fields are where the record's layout puts them, and encode back to it; a
// changed field gives another record with that field.
static void check_record_fields(const uint8_t* record, size_t length) {
  zezi_vidad_replay_state state;
  CHECK_STATUS(zezi_vidad_replay_record_decode(record, length, &state), ZEZI_VIDAD_OK);
  const int current = length == ZEZI_VIDAD_REPLAY_RECORD_SIZE;
  CHECK(state.legacy == (length == ZEZI_VIDAD_REPLAY_RECORD_V1_SIZE));
  CHECK(state.trust_list_version == big_endian(record + 8));
  CHECK(state.highest_serial == big_endian(record + 16) &&
        state.time_floor == big_endian(record + 24));
  if (current) {
    CHECK(memcmp(state.key_id, record + 32, ZEZI_VIDAD_DIGEST_SIZE) == 0 &&
          memcmp(state.trust_list_digest, record + 64, ZEZI_VIDAD_DIGEST_SIZE) == 0 &&
          memcmp(state.set_key_id, record + 96, ZEZI_VIDAD_DIGEST_SIZE) == 0);
    CHECK(state.set_serial == big_endian(record + 128) && state.set_size == record[136] &&
          state.set_carried == record[137]);
    for (size_t i = 0; i < state.set_size; ++i) {
      const uint8_t* member = record + 144 + 88 * i;
      CHECK(memcmp(state.set[i].envelope_sha256, member, ZEZI_VIDAD_DIGEST_SIZE) == 0 &&
            state.set[i].issued_at == big_endian(member + 32) &&
            state.set[i].expires_at == big_endian(member + 40) &&
            state.set[i].ssid_length == member[48] &&
            memcmp(state.set[i].ssid, member + 49, member[48]) == 0);
    }
  } else {
    // The envelope accepted last becomes a set of one, its SSID not yet known.
    static const uint8_t none[ZEZI_VIDAD_DIGEST_SIZE];
    const int accepted = memcmp(record + 32, none, ZEZI_VIDAD_DIGEST_SIZE) != 0;
    CHECK(state.set_size == (size_t)accepted &&
          state.set_serial == (accepted ? state.highest_serial : 0));
    CHECK(!accepted ||
          (memcmp(state.set[0].envelope_sha256, record + 32, ZEZI_VIDAD_DIGEST_SIZE) == 0 &&
           state.set[0].ssid_length == 0));
  }
  if (length == ZEZI_VIDAD_REPLAY_RECORD_V2_SIZE) {
    CHECK(memcmp(state.key_id, record + 64, ZEZI_VIDAD_DIGEST_SIZE) == 0 &&
          memcmp(state.trust_list_digest, record + 96, ZEZI_VIDAD_DIGEST_SIZE) == 0);
  }
  if (state.legacy) {
    CHECK(state.legacy_key_index == (record[6] << 8 | record[7]));
  }
  uint8_t again[ZEZI_VIDAD_REPLAY_RECORD_SIZE];
  size_t again_length = 0;
  CHECK_STATUS(zezi_vidad_replay_record_encode(&state, again, &again_length), ZEZI_VIDAD_OK);
  // A version-2 record is written again as version 3.
  CHECK(length == ZEZI_VIDAD_REPLAY_RECORD_V2_SIZE
            ? again_length == ZEZI_VIDAD_REPLAY_RECORD_SIZE
            : again_length == length && memcmp(again, record, length) == 0);
  ++state.highest_serial;
  CHECK_STATUS(zezi_vidad_replay_record_encode(&state, again, &again_length), ZEZI_VIDAD_OK);
  zezi_vidad_replay_state changed;
  CHECK_STATUS(zezi_vidad_replay_record_decode(again, again_length, &changed), ZEZI_VIDAD_OK);
  CHECK(changed.highest_serial == state.highest_serial && changed.time_floor == state.time_floor &&
        memcmp(again, record, length) != 0);
  // A state no record can hold is refused, never cut: too many networks, and for a set of
  // networks, an SSID over 32 octets or the same envelope twice.
  zezi_vidad_replay_state unrecordable = state;
  unrecordable.set_size = ZEZI_VIDAD_MAX_SET_SIZE + 1;
  CHECK_STATUS(zezi_vidad_replay_record_encode(&unrecordable, again, &again_length),
               ZEZI_VIDAD_E_REPLAY_STATE);
  if (state.set_size > 0 && !state.legacy) {
    unrecordable = state;
    unrecordable.set[0].ssid_length = ZEZI_VIDAD_SSID_MAX_SIZE + 1;
    CHECK_STATUS(zezi_vidad_replay_record_encode(&unrecordable, again, &again_length),
                 ZEZI_VIDAD_E_REPLAY_STATE);
    unrecordable = state;
    unrecordable.set[1] = unrecordable.set[0];
    unrecordable.set_size = 2;
    CHECK_STATUS(zezi_vidad_replay_record_encode(&unrecordable, again, &again_length),
                 ZEZI_VIDAD_E_REPLAY_STATE);
  }
  CHECK_STATUS(zezi_vidad_replay_record_encode(&state, again, &again_length), ZEZI_VIDAD_OK);
  // One octet changed anywhere fails the checksum; a cut record has no version.
  again[again_length / 2] ^= 0x01;
  CHECK_STATUS(zezi_vidad_replay_record_decode(again, again_length, &changed),
               ZEZI_VIDAD_E_REPLAY_STATE);
  CHECK_STATUS(zezi_vidad_replay_record_decode(record, length - 1, &changed),
               ZEZI_VIDAD_E_REPLAY_STATE);
  CHECK_STATUS(zezi_vidad_replay_record_decode(record, length, NULL), ZEZI_VIDAD_E_ARGUMENT);
}

// Makes and frees a trust list of version 1 with zero floors.
static zezi_vidad_status trust_list_of(const uint8_t* keys, size_t count,
                                       const uint8_t fleet_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE]) {
  zezi_vidad_trust_list* list = NULL;
  const zezi_vidad_status status =
      zezi_vidad_trust_list_new(keys, count, fleet_key, 1, 0, 0, &list);
  CHECK((status == ZEZI_VIDAD_OK) == (list != NULL));
  zezi_vidad_trust_list_free(list);
  return status;
}

// What no trust list and no opener may hold, with two points of P-256 (the first fleet's and
// signer's keys of the published sequences), and a stored record's fields.
static void check_signed_basics(void) {
  size_t length = 0;
  uint8_t* keys = hex_octets(
      "cab285f917b045f718117d474fe01996fb6fbbb8ba9290f0443353e9a3ccb7c9d6f63078dd35591d35a72911"
      "f94234f9768710c2a30375407f0253f145c6b0b9e1367c067f2274c6f382bf09621a7696ca499ce1a5722ee8"
      "129982aad1ac6938909407a0b20f2f4a8997e086e9e5f514d86389508145e3dc26e3881ae75b135d",
      &length);
  CHECK(length == 2 * ZEZI_VIDAD_PUBLIC_KEY_SIZE);
  const uint8_t* fleet = keys;
  const uint8_t* signer = keys + ZEZI_VIDAD_PUBLIC_KEY_SIZE;
  uint8_t many[(ZEZI_VIDAD_MAX_TRUSTED_SIGNERS + 1) * ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  for (size_t i = 0; i <= ZEZI_VIDAD_MAX_TRUSTED_SIGNERS; ++i) {
    memcpy(many + i * ZEZI_VIDAD_PUBLIC_KEY_SIZE, signer, ZEZI_VIDAD_PUBLIC_KEY_SIZE);
  }
  uint8_t off_curve[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  memcpy(off_curve, signer, sizeof off_curve);
  off_curve[ZEZI_VIDAD_PUBLIC_KEY_SIZE - 1] ^= 0x01;

  CHECK_STATUS(trust_list_of(signer, 1, fleet), ZEZI_VIDAD_OK);
  CHECK_STATUS(trust_list_of(signer, 0, fleet), ZEZI_VIDAD_E_TRUST_LIST);
  CHECK_STATUS(trust_list_of(many, 2, fleet), ZEZI_VIDAD_E_TRUST_LIST);  // one key twice
  CHECK_STATUS(trust_list_of(many, ZEZI_VIDAD_MAX_TRUSTED_SIGNERS + 1, fleet),
               ZEZI_VIDAD_E_TRUST_LIST);
  CHECK_STATUS(trust_list_of(fleet, 1, fleet), ZEZI_VIDAD_E_TRUST_LIST);
  CHECK_STATUS(trust_list_of(off_curve, 1, fleet), ZEZI_VIDAD_E_TRUST_LIST);
  CHECK_STATUS(trust_list_of(signer, 1, off_curve), ZEZI_VIDAD_E_TRUST_LIST);
  CHECK_STATUS(trust_list_of(NULL, 1, fleet), ZEZI_VIDAD_E_ARGUMENT);
  CHECK_STATUS(zezi_vidad_trust_list_new(signer, 1, fleet, 1, 0, 0, NULL), ZEZI_VIDAD_E_ARGUMENT);

  zezi_vidad_opener* opener = NULL;
  CHECK_STATUS(zezi_vidad_opener_new(group_order, &opener), ZEZI_VIDAD_E_PRIVATE_KEY);
  CHECK_STATUS(zezi_vidad_opener_new(NULL, &opener), ZEZI_VIDAD_E_ARGUMENT);
  CHECK(opener == NULL);
  zezi_vidad_opener_free(NULL);
  zezi_vidad_trust_list_free(NULL);
  free(keys);

  // A record an earlier release stored after its first signed envelope (the published
  // sequence "operator-flow" as it was then), still read.
  uint8_t* record = hex_octets(
      "5a5652530002000000000000000000010000000000000001000000006b48808014f385d0fc83abbee9206a"
      "69c42cddb6ad6a3a5e7a528aabae194598bfe8291fa80f980b842c5ad807a6910ac884f65cb0439423d2c9"
      "d7d541f2a1ea6cc14e8642254e024d91290e18bee7172c55eb762631e0bb8242a29d3d9042883f393e85ee"
      "2ae4488ea16953b941d88040fd1044b4851e74adbbbcfef4c2e8258ef6eb58",
      &length);
  CHECK(length == ZEZI_VIDAD_REPLAY_RECORD_V2_SIZE);
  check_record_fields(record, length);
  free(record);
}

// ---- the files a device reads: its fleet key and its trust list

// Writes `text` (`size` octets) to `name` in `folder`; the file's path goes to `path`.
static void write_file(const char* folder, const char* name, const char* text, size_t size,
                       char path[256]) {
  snprintf(path, 256, "%s/%s", folder, name);
  FILE* file = fopen(path, "wb");
  CHECK(file != NULL && fwrite(text, 1, size, file) == size && fclose(file) == 0);
}

// vector_scalar's key in both PEM forms, as openssl writes them, and its public key.
static const char vector_sec1_pem[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEIKtrVlUnx9KUMnjGKkEQw1zkRsezh2tNQs4FV3suga+voAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";
static const char vector_pkcs8_pem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCCra1ZVJ8fSlDJ4xipB\n"
    "EMNc5EbHs4drTULOBVd7LoGvrw==\n"
    "-----END PRIVATE KEY-----\n";
static const char vector_public_key_hex[] =
    "88dbf64dabae9cc1770666a01b4645c2c263daa63ea3f503f3fed31cabee108012563d3bf81e8264da18d91b71"
    "df19408adfd87c7c17af8073015c3d84cd0e37";

// Each form of key file, good or not, and the status it gives.
static const struct {
  const char* name;
  const char* text;  // NULL: no such file
  zezi_vidad_status status;
} key_files[] = {
    {"sec1.pem", vector_sec1_pem, ZEZI_VIDAD_OK},
    {"pkcs8.pem", vector_pkcs8_pem, ZEZI_VIDAD_OK},
    {"missing.pem", NULL, ZEZI_VIDAD_E_FILE},
    {"garbage.pem", "hello\n", ZEZI_VIDAD_E_KEY_FILE_NOT_PEM},
    {"empty.pem", "", ZEZI_VIDAD_E_KEY_FILE_NOT_PEM},
    {"encrypted.pem",
     "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
     "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgkH6Erk/EAVQICCAAw\n"
     "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEM97vkdFPQm8NX0nNvkEsc4EgZAS\n"
     "C29yK+eu0H0lZOIJBIHKalCaLGEESPVw+1pvxJxjJPdBWdp9tMJMD0RU/7MWjkcr\n"
     "0+i0CQUFq3FPftUPXv3CxoGhhRUIslE1dgHkjq0d3g62+L0uCx4/mgY4D549GQip\n"
     "gun6xMTJke9l8ZSWhcIRRNTbBEr0BQDnR24nqSMBzr+dcSurTJwT6Wi6g8tBoDY=\n"
     "-----END ENCRYPTED PRIVATE KEY-----\n",
     ZEZI_VIDAD_E_KEY_FILE_NOT_PEM},
    {"public.pem",
     "-----BEGIN PUBLIC KEY-----\n"
     "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEiNv2TauunMF3BmagG0ZFwsJj2qY+\n"
     "o/UD8/7THKvuEIASVj07+B6CZNoY2Rtx3xlAit/YfHwXr4BzAVw9hM0ONw==\n"
     "-----END PUBLIC KEY-----\n",
     ZEZI_VIDAD_E_KEY_FILE_PUBLIC},
    {"p384.pem",
     "-----BEGIN PRIVATE KEY-----\n"
     "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAFecpU76h0khwpUW17\n"
     "+oq4nPUmWanHa6vJRV9Hhm8TXUmCuu4Un0G3JS0C4CTghKyhZANiAATqiYZkAPFR\n"
     "Fus6bhs3Tegma1EQYXAOHpSHlqaWL8Z4xT0qK1WbKCi7OgH7MFZo0Wb6dJ1atuQR\n"
     "drXU0c+D5pLmTIlQWJcK6+yoJhHuTIjahJOHZ+gbSEYsdXvPNDhY/Lk=\n"
     "-----END PRIVATE KEY-----\n",
     ZEZI_VIDAD_E_KEY_FILE_NOT_P256},
    {"ed25519.pem",
     "-----BEGIN PRIVATE KEY-----\n"
     "MC4CAQAwBQYDK2VwBCIEIIPOmEX9mTcnxpug0tEaU5fjHKDK/aGFWx4Vbu6PpJ1u\n"
     "-----END PRIVATE KEY-----\n",
     ZEZI_VIDAD_E_KEY_FILE_NOT_P256},
    {"zero.pem",
     "-----BEGIN EC PRIVATE KEY-----\n"
     "MDECAQEEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoAoGCCqGSM49AwEH\n"
     "-----END EC PRIVATE KEY-----\n",
     ZEZI_VIDAD_E_PRIVATE_KEY},
};

#define TRUST_HEAD \
  "tolvane-wifi-drive-trust/v1\nversion 7\nserial-floor 12\ntime-floor 1800000000\n"
// A point of P-256 that is not vector_scalar's key, and vector_scalar's key, as signer lines.
#define SIGNER                                                                                  \
  "signer 04e1367c067f2274c6f382bf09621a7696ca499ce1a5722ee8129982aad1ac6938909407a0b20f2f4a89" \
  "97e086e9e5f514d86389508145e3dc26e3881ae75b135d\n"
#define FLEET_AS_SIGNER                                                                         \
  "signer 0488dbf64dabae9cc1770666a01b4645c2c263daa63ea3f503f3fed31cabee108012563d3bf81e8264da" \
  "18d91b71df19408adfd87c7c17af8073015c3d84cd0e37\n"

// Each form of trust list file, good or not, and the status it gives with vector_scalar's
// key as the fleet key: each fault of the text its own, then the list's own checks.
static const struct {
  const char* name;
  const char* text;  // NULL: no such file
  zezi_vidad_status status;
} trust_list_files[] = {
    {"good.trust", TRUST_HEAD SIGNER, ZEZI_VIDAD_OK},
    {"missing.trust", NULL, ZEZI_VIDAD_E_FILE},
    {"bom.trust", "\xEF\xBB\xBF" TRUST_HEAD SIGNER, ZEZI_VIDAD_E_TRUST_LIST_FILE_BYTE_ORDER_MARK},
    {"crlf.trust", TRUST_HEAD "signer 04\r\n", ZEZI_VIDAD_E_TRUST_LIST_FILE_CARRIAGE_RETURN},
    {"cut.trust", "tolvane-wifi-drive-trust/v1", ZEZI_VIDAD_E_TRUST_LIST_FILE_NO_FINAL_LINE_FEED},
    {"v2.trust", "tolvane-wifi-drive-trust/v2\n", ZEZI_VIDAD_E_TRUST_LIST_FILE_FIRST_LINE},
    {"version.trust", "tolvane-wifi-drive-trust/v1\nversion 07\n",
     ZEZI_VIDAD_E_TRUST_LIST_FILE_VERSION},
    {"serial.trust", "tolvane-wifi-drive-trust/v1\nversion 1\nserial-floor x\n",
     ZEZI_VIDAD_E_TRUST_LIST_FILE_SERIAL_FLOOR},
    {"time.trust", "tolvane-wifi-drive-trust/v1\nversion 1\nserial-floor 0\ntime-floor -1\n",
     ZEZI_VIDAD_E_TRUST_LIST_FILE_TIME_FLOOR},
    {"time0.trust", "tolvane-wifi-drive-trust/v1\nversion 1\nserial-floor 0\ntime-floor 0\n" SIGNER,
     ZEZI_VIDAD_E_TRUST_LIST_FILE_TIME_FLOOR_ZERO},
    {"nosigner.trust", TRUST_HEAD, ZEZI_VIDAD_E_TRUST_LIST_FILE_NO_SIGNER},
    {"five.trust", TRUST_HEAD SIGNER SIGNER SIGNER SIGNER SIGNER,
     ZEZI_VIDAD_E_TRUST_LIST_FILE_TOO_MANY_SIGNERS},
    {"blank.trust", TRUST_HEAD SIGNER "\n", ZEZI_VIDAD_E_TRUST_LIST_FILE_SIGNER_LINE},
    {"short.trust", TRUST_HEAD "signer 04e1367c\n", ZEZI_VIDAD_E_TRUST_LIST_FILE_SIGNER_LINE},
    {"compressed.trust",
     TRUST_HEAD
     "signer 03e1367c067f2274c6f382bf09621a7696ca499ce1a5722ee8129982aad1ac6938909407a0b20f2f4a89"
     "97e086e9e5f514d86389508145e3dc26e3881ae75b135d\n",
     ZEZI_VIDAD_E_TRUST_LIST_FILE_SIGNER_NOT_UNCOMPRESSED},
    // Well formed, but a signer twice or the fleet's own key as a signer.
    {"twice.trust", TRUST_HEAD SIGNER SIGNER, ZEZI_VIDAD_E_TRUST_LIST},
    {"fleet.trust", TRUST_HEAD FLEET_AS_SIGNER, ZEZI_VIDAD_E_TRUST_LIST},
};

// The fleet key and the trust list from the files firmware ships, as a device loads them at
// start: an opener from the key file, its public key, and the list with it.
static void check_device_files(void) {
  char folder[] = "/tmp/zezi_vidad_c_program_XXXXXX";
  if (mkdtemp(folder) == NULL) {
    printf("cannot make a scratch folder\n");
    ++failures;
    return;
  }
  size_t length = 0;
  uint8_t* expected_key = hex_octets(vector_public_key_hex, &length);
  char path[256];
  for (size_t i = 0; i < sizeof key_files / sizeof key_files[0]; ++i) {
    const int failures_before = failures;
    snprintf(path, sizeof path, "%s/%s", folder, key_files[i].name);
    if (key_files[i].text != NULL) {
      write_file(folder, key_files[i].name, key_files[i].text, strlen(key_files[i].text), path);
    }
    zezi_vidad_opener* opener = NULL;
    CHECK_STATUS(zezi_vidad_opener_new_from_pem_file(path, &opener), key_files[i].status);
    CHECK((opener != NULL) == (key_files[i].status == ZEZI_VIDAD_OK));
    if (opener != NULL) {
      uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
      CHECK_STATUS(zezi_vidad_opener_public_key(opener, public_key), ZEZI_VIDAD_OK);
      CHECK(memcmp(public_key, expected_key, sizeof public_key) == 0);
      struct opened out;
      fill(&out);
      CHECK_STATUS(zezi_vidad_open_with(opener, vector_envelope, strlen(vector_envelope), out.ssid,
                                        sizeof out.ssid, &out.ssid_length, out.psk, sizeof out.psk),
                   ZEZI_VIDAD_OK);
      CHECK(strcmp(out.psk, vector_psk) == 0);
      OPENSSL_cleanse(&out, sizeof out);
    }
    zezi_vidad_opener_free(opener);
    remove(path);
    if (failures != failures_before) {
      printf("  with the key file %s\n", key_files[i].name);
    }
  }
  zezi_vidad_opener* opener = NULL;
  CHECK_STATUS(zezi_vidad_opener_new_from_pem_file(folder, &opener), ZEZI_VIDAD_E_FILE);
  CHECK_STATUS(zezi_vidad_opener_new_from_pem_file(NULL, &opener), ZEZI_VIDAD_E_ARGUMENT);
  CHECK_STATUS(zezi_vidad_opener_public_key(NULL, expected_key), ZEZI_VIDAD_E_ARGUMENT);
  CHECK(opener == NULL);

  for (size_t i = 0; i < sizeof trust_list_files / sizeof trust_list_files[0]; ++i) {
    snprintf(path, sizeof path, "%s/%s", folder, trust_list_files[i].name);
    if (trust_list_files[i].text != NULL) {
      write_file(folder, trust_list_files[i].name, trust_list_files[i].text,
                 strlen(trust_list_files[i].text), path);
    }
    zezi_vidad_trust_list* list = NULL;
    const zezi_vidad_status status = zezi_vidad_trust_list_new_from_file(path, expected_key, &list);
    if (status != trust_list_files[i].status) {
      printf("the trust list file %s gave %d (%s), expected %d (%s)\n", trust_list_files[i].name,
             (int)status, zezi_vidad_strerror(status), (int)trust_list_files[i].status,
             zezi_vidad_strerror(trust_list_files[i].status));
      ++failures;
    }
    CHECK((list != NULL) == (status == ZEZI_VIDAD_OK));
    zezi_vidad_trust_list_free(list);
    remove(path);
  }
  // One octet over 1 KiB is too large, however it reads.
  static char large[1025];
  memset(large, '\n', sizeof large);
  write_file(folder, "large.trust", large, sizeof large, path);
  zezi_vidad_trust_list* list = NULL;
  CHECK_STATUS(zezi_vidad_trust_list_new_from_file(path, expected_key, &list), ZEZI_VIDAD_E_FILE);
  remove(path);
  CHECK_STATUS(zezi_vidad_trust_list_new_from_file(NULL, expected_key, &list),
               ZEZI_VIDAD_E_ARGUMENT);
  CHECK(list == NULL);
  // The texts are the tool's messages.
  CHECK(strcmp(zezi_vidad_strerror(ZEZI_VIDAD_E_TRUST_LIST_FILE_NO_SIGNER),
               "trust list file holds no signer key") == 0);
  free(expected_key);
  rmdir(folder);
}

#ifdef ZEZI_VIDAD_SIGNED_SEQUENCES
struct signed_trust_list {
  const char* name;
  const char* signers_hex;  // raw keys one after the other
  size_t signer_count;
  const char* fleet_hex;
  uint64_t version;
  uint64_t serial_floor;
  uint64_t time_floor;
};

// One step of a sequence, as tests/vectors/README.md describes it; texts in hex.
struct signed_step {
  const char* sequence;
  int number;                     // from 0 in its sequence
  const char* record_before_hex;  // on a sequence's first step: the record it starts from
  const char* trust_list;
  int transition;
  int has_now;
  uint64_t now;
  const char* envelope_hex;
  const char* signature_hex;  // NULL: no signature file
  int accepted;
  const char* ssid_hex;     // accepted
  const char* psk;          // accepted
  const char* message_hex;  // refused: what the C++ openSignedEnvelope says
  const char* exception;    // refused by the envelope's own checks: the step that refused it
  const char* record_after_hex;
  int has_state;  // whether that record decodes
};

// Long texts (a signature file over the size limit) in a table of tests only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
#include ZEZI_VIDAD_SIGNED_SEQUENCES
#pragma GCC diagnostic pop

// The envelope's opening steps, by the name the published sequences give them.
static const struct {
  const char* exception;
  zezi_vidad_status status;
} opening_steps[] = {
    {"EnvelopeSyntaxError", ZEZI_VIDAD_E_ENVELOPE_SYNTAX},
    {"EnvelopeMemberError", ZEZI_VIDAD_E_ENVELOPE_MEMBER},
    {"UnsupportedFormatError", ZEZI_VIDAD_E_ENVELOPE_FORMAT},
    {"EnvelopeEncodingError", ZEZI_VIDAD_E_ENVELOPE_ENCODING},
    {"EnvelopeValueError", ZEZI_VIDAD_E_ENVELOPE_VALUE},
    {"FleetKeyError", ZEZI_VIDAD_E_PRIVATE_KEY},
    {"AuthenticationError", ZEZI_VIDAD_E_DOES_NOT_OPEN},
    {"PayloadError", ZEZI_VIDAD_E_PAYLOAD},
};

static zezi_vidad_trust_list* trust_list_named(const char* name) {
  for (size_t i = 0; i < sizeof signed_trust_lists / sizeof signed_trust_lists[0]; ++i) {
    const struct signed_trust_list* entry = &signed_trust_lists[i];
    if (strcmp(entry->name, name) != 0) {
      continue;
    }
    size_t keys_length = 0;
    size_t fleet_length = 0;
    uint8_t* keys = hex_octets(entry->signers_hex, &keys_length);
    uint8_t* fleet = hex_octets(entry->fleet_hex, &fleet_length);
    zezi_vidad_trust_list* list = NULL;
    CHECK_STATUS(zezi_vidad_trust_list_new(keys, entry->signer_count, fleet, entry->version,
                                           entry->serial_floor, entry->time_floor, &list),
                 ZEZI_VIDAD_OK);
    free(keys);
    free(fleet);
    return list;
  }
  printf("no trust list named %s\n", name);
  ++failures;
  return NULL;
}

struct signed_outputs {
  uint8_t record[ZEZI_VIDAD_REPLAY_RECORD_SIZE];
  size_t record_length;
  struct opened network;
};

// One step on the stored record, with every output filled first.
static zezi_vidad_status open_step(const zezi_vidad_opener* opener,
                                   const zezi_vidad_trust_list* list,
                                   const struct signed_step* step, const uint8_t* record,
                                   size_t record_length, struct signed_outputs* out) {
  size_t envelope_length = 0;
  size_t signature_length = 0;
  char* envelope = (char*)hex_octets(step->envelope_hex, &envelope_length);
  char* signature = (char*)hex_octets(step->signature_hex, &signature_length);
  memset(out, 0x5a, sizeof *out);
  const zezi_vidad_status status = zezi_vidad_open_signed(
      opener, list, envelope, envelope_length, signature, signature_length,
      step->transition ? ZEZI_VIDAD_SIGNATURE_TRANSITION : ZEZI_VIDAD_SIGNATURE_REQUIRED,
      step->has_now ? &step->now : NULL, record, record_length, out->record, &out->record_length,
      out->network.ssid, sizeof out->network.ssid, &out->network.ssid_length, out->network.psk,
      sizeof out->network.psk);
  free(envelope);
  free(signature);
  return status;
}

static zezi_vidad_status refusal_of(const struct signed_step* step) {
  for (size_t i = 0; step->exception != NULL && i < sizeof opening_steps / sizeof opening_steps[0];
       ++i) {
    if (strcmp(step->exception, opening_steps[i].exception) == 0) {
      return opening_steps[i].status;
    }
  }
  return ZEZI_VIDAD_OK;
}

// Every step of every published sequence, each on the record the one before left: the
// outcome, the text and the record are the C++ library's.
static void check_signed_sequences(void) {
  size_t scalar_length = 0;
  uint8_t* scalar = hex_octets(signed_fleet_scalar_hex, &scalar_length);
  zezi_vidad_opener* opener = NULL;
  CHECK_STATUS(zezi_vidad_opener_new(scalar, &opener), ZEZI_VIDAD_OK);
  zezi_vidad_opener* other_opener = NULL;
  CHECK_STATUS(zezi_vidad_opener_new(vector_scalar, &other_opener), ZEZI_VIDAD_OK);
  uint8_t record[ZEZI_VIDAD_REPLAY_RECORD_SIZE];
  size_t record_length = 0;
  size_t accepted = 0;
  int mismatch_checked = 0;
  const size_t step_count = sizeof signed_steps / sizeof signed_steps[0];
  for (size_t i = 0; i < step_count; ++i) {
    const struct signed_step* step = &signed_steps[i];
    const int failures_before = failures;
    if (step->record_before_hex != NULL) {
      uint8_t* initial = hex_octets(step->record_before_hex, &record_length);
      CHECK(record_length <= sizeof record);
      memcpy(record, initial, record_length);
      free(initial);
    }
    zezi_vidad_trust_list* list = trust_list_named(step->trust_list);
    struct signed_outputs out;
    // Another fleet's key, where the signature checks pass: refused after them.
    if (step->accepted && step->signature_hex != NULL && !mismatch_checked) {
      CHECK_STATUS(open_step(other_opener, list, step, record, record_length, &out),
                   ZEZI_VIDAD_E_FLEET_KEY_MISMATCH);
      mismatch_checked = 1;
    }
    const zezi_vidad_status status = open_step(opener, list, step, record, record_length, &out);
    if (step->accepted) {
      CHECK_STATUS(status, ZEZI_VIDAD_OK);
      size_t ssid_length = 0;
      uint8_t* ssid = hex_octets(step->ssid_hex, &ssid_length);
      CHECK(out.network.ssid_length == ssid_length &&
            memcmp(out.network.ssid, ssid, ssid_length) == 0);
      CHECK(strcmp(out.network.psk, step->psk) == 0);
      free(ssid);
      CHECK(out.record_length == 0 || out.record_length == ZEZI_VIDAD_REPLAY_RECORD_SIZE);
      if (out.record_length > 0) {
        CHECK(record_length != out.record_length || memcmp(record, out.record, record_length) != 0);
        memcpy(record, out.record, out.record_length);
        record_length = out.record_length;
      }
      ++accepted;
    } else if (step->exception != NULL) {
      CHECK_STATUS(status, refusal_of(step));
    } else {
      size_t message_length = 0;
      char* message = (char*)hex_octets(step->message_hex, &message_length);
      message[message_length] = '\0';
      CHECK(status >= ZEZI_VIDAD_E_REPLAY_STATE && status <= ZEZI_VIDAD_STATUS_LAST);
      // A refused envelope is refused again: never a class that asks to retry or fix the call.
      CHECK(zezi_vidad_status_class_of(status) != ZEZI_VIDAD_CLASS_RESOURCE &&
            zezi_vidad_status_class_of(status) != ZEZI_VIDAD_CLASS_ARGUMENT);
      if (strcmp(zezi_vidad_strerror(status), message) != 0) {
        printf("refused with \"%s\", expected \"%s\"\n", zezi_vidad_strerror(status), message);
        ++failures;
      }
      free(message);
    }
    if (!step->accepted) {
      struct signed_outputs untouched_outputs;
      memset(&untouched_outputs, 0x5a, sizeof untouched_outputs);
      CHECK(memcmp(&out, &untouched_outputs, sizeof out) == 0);
    }
    size_t after_length = 0;
    uint8_t* after = hex_octets(step->record_after_hex, &after_length);
    CHECK(after_length == record_length && memcmp(after, record, record_length) == 0);
    if (step->has_state) {
      check_record_fields(after, after_length);
    }
    free(after);
    zezi_vidad_trust_list_free(list);
    if (failures != failures_before) {
      printf("  in sequence %s, step %d\n", step->sequence, step->number + 1);
    }
  }
  CHECK(step_count > 0 && accepted > 0 && accepted < step_count && mismatch_checked);
  zezi_vidad_opener_free(opener);
  zezi_vidad_opener_free(other_opener);
  OPENSSL_cleanse(scalar, scalar_length);
  free(scalar);
}
#endif  // ZEZI_VIDAD_SIGNED_SEQUENCES

#ifndef ZEZI_VIDAD_DEVICE_ONLY
static const char psk[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

static void check_keys(uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE],
                       uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE]) {
  CHECK_STATUS(zezi_vidad_generate_key_pair(scalar, public_key), ZEZI_VIDAD_OK);
  uint8_t again[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  CHECK_STATUS(zezi_vidad_public_key(scalar, again), ZEZI_VIDAD_OK);
  CHECK(memcmp(again, public_key, sizeof again) == 0);

  uint8_t other_scalar[ZEZI_VIDAD_SCALAR_SIZE];
  uint8_t other_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  CHECK_STATUS(zezi_vidad_generate_key_pair(other_scalar, other_key), ZEZI_VIDAD_OK);
  CHECK(memcmp(other_scalar, scalar, sizeof other_scalar) != 0);

  uint8_t untouched[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  memset(untouched, 0x77, sizeof untouched);
  CHECK_STATUS(zezi_vidad_public_key(group_order, untouched), ZEZI_VIDAD_E_PRIVATE_KEY);
  const uint8_t zero[ZEZI_VIDAD_SCALAR_SIZE] = {0};
  CHECK_STATUS(zezi_vidad_public_key(zero, untouched), ZEZI_VIDAD_E_PRIVATE_KEY);
  CHECK(untouched[0] == 0x77 && untouched[ZEZI_VIDAD_PUBLIC_KEY_SIZE - 1] == 0x77);
  CHECK_STATUS(zezi_vidad_public_key(NULL, untouched), ZEZI_VIDAD_E_ARGUMENT);
  CHECK_STATUS(zezi_vidad_generate_key_pair(NULL, untouched), ZEZI_VIDAD_E_ARGUMENT);
}

static void check_round_trip(const uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE],
                             const uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE]) {
  // NUL, quote and backslash inside; 32 octets, the most a device takes.
  uint8_t ssid[ZEZI_VIDAD_SSID_MAX_SIZE];
  for (size_t i = 0; i < sizeof ssid; ++i) {
    ssid[i] = (uint8_t)(i * 37);
  }
  ssid[1] = '"';
  ssid[2] = '\\';
  char envelope[ZEZI_VIDAD_ENVELOPE_BUFFER_SIZE];
  size_t length = 0;
  CHECK_STATUS(zezi_vidad_seal(public_key, ssid, sizeof ssid, psk, strlen(psk), envelope,
                               sizeof envelope, &length),
               ZEZI_VIDAD_OK);
  CHECK(length == strlen(envelope));

  struct opened out;
  CHECK_STATUS(open_into(envelope, length, scalar, &out), ZEZI_VIDAD_OK);
  CHECK(out.ssid_length == sizeof ssid && memcmp(out.ssid, ssid, sizeof ssid) == 0);
  CHECK(strcmp(out.psk, psk) == 0);

  // One octet altered anywhere in the sealed text, or another key: nothing opens.
  uint8_t other_scalar[ZEZI_VIDAD_SCALAR_SIZE];
  uint8_t other_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  CHECK_STATUS(zezi_vidad_generate_key_pair(other_scalar, other_key), ZEZI_VIDAD_OK);
  CHECK_STATUS(open_into(envelope, length, other_scalar, &out), ZEZI_VIDAD_E_DOES_NOT_OPEN);
  CHECK(untouched(&out));
  OPENSSL_cleanse(other_scalar, sizeof other_scalar);
  CHECK_STATUS(open_into(envelope, length, group_order, &out), ZEZI_VIDAD_E_PRIVATE_KEY);
  CHECK(untouched(&out));
  CHECK_STATUS(open_into(envelope, length / 2, scalar, &out), ZEZI_VIDAD_E_ENVELOPE_SYNTAX);
  CHECK_STATUS(open_into("{}", 2, scalar, &out), ZEZI_VIDAD_E_ENVELOPE_MEMBER);
  CHECK(untouched(&out));
  // The caller wipes the PSK it was given.
  CHECK_STATUS(open_into(envelope, length, scalar, &out), ZEZI_VIDAD_OK);
  OPENSSL_cleanse(&out, sizeof out);
}

// The envelope of the longest SSID that escapes most fits the documented buffer size.
static void check_buffer_sizes(const uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE],
                               const uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE]) {
  uint8_t controls[ZEZI_VIDAD_SSID_MAX_SIZE];
  memset(controls, 0x01, sizeof controls);
  char envelope[ZEZI_VIDAD_ENVELOPE_BUFFER_SIZE];
  size_t length = 0;
  CHECK_STATUS(zezi_vidad_seal(public_key, controls, sizeof controls, psk, strlen(psk), envelope,
                               sizeof envelope, &length),
               ZEZI_VIDAD_OK);

  // One octet short of the text and its NUL: the length needed, nothing else written.
  char small[ZEZI_VIDAD_ENVELOPE_BUFFER_SIZE];
  memset(small, 0x5a, sizeof small);
  size_t needed = 0;
  CHECK_STATUS(zezi_vidad_seal(public_key, controls, sizeof controls, psk, strlen(psk), small,
                               length, &needed),
               ZEZI_VIDAD_E_BUFFER_TOO_SMALL);
  CHECK(needed == length && small[0] == 0x5a);

  uint8_t ssid[ZEZI_VIDAD_SSID_MAX_SIZE - 1];
  char opened_psk[ZEZI_VIDAD_PSK_BUFFER_SIZE];
  size_t ssid_length = 0;
  memset(opened_psk, 0x5a, sizeof opened_psk);
  CHECK_STATUS(zezi_vidad_open(envelope, length, scalar, ssid, sizeof ssid, &ssid_length,
                               opened_psk, sizeof opened_psk),
               ZEZI_VIDAD_E_BUFFER_TOO_SMALL);
  CHECK(ssid_length == ZEZI_VIDAD_SSID_MAX_SIZE && opened_psk[0] == 0x5a);
  CHECK_STATUS(zezi_vidad_open(envelope, length, scalar, ssid, sizeof ssid, &ssid_length,
                               opened_psk, ZEZI_VIDAD_PSK_LENGTH),
               ZEZI_VIDAD_E_BUFFER_TOO_SMALL);
}

static void check_refused_inputs(const uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE],
                                 const uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE]) {
  const uint8_t ssid[] = "Office";
  char envelope[ZEZI_VIDAD_ENVELOPE_BUFFER_SIZE];
  size_t length = 0;
  uint8_t off_curve[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  memcpy(off_curve, public_key, sizeof off_curve);
  off_curve[ZEZI_VIDAD_PUBLIC_KEY_SIZE - 1] ^= 0x01;
  CHECK_STATUS(
      zezi_vidad_seal(off_curve, ssid, 6, psk, strlen(psk), envelope, sizeof envelope, &length),
      ZEZI_VIDAD_E_PUBLIC_KEY);
  CHECK_STATUS(zezi_vidad_seal(public_key, ssid, 6, psk, strlen(psk) - 1, envelope, sizeof envelope,
                               &length),
               ZEZI_VIDAD_E_PSK);
  char upper_psk[sizeof psk];
  memcpy(upper_psk, psk, sizeof psk);
  upper_psk[10] = 'A';
  CHECK_STATUS(zezi_vidad_seal(public_key, ssid, 6, upper_psk, strlen(upper_psk), envelope,
                               sizeof envelope, &length),
               ZEZI_VIDAD_E_PSK);
  CHECK_STATUS(
      zezi_vidad_seal(public_key, ssid, 0, psk, strlen(psk), envelope, sizeof envelope, &length),
      ZEZI_VIDAD_E_SSID);
  CHECK_STATUS(zezi_vidad_seal(public_key, ssid, 6, psk, strlen(psk), NULL, 0, &length),
               ZEZI_VIDAD_E_ARGUMENT);

  // Sealed, since the sealing side takes any length, but no device opens it.
  uint8_t long_ssid[ZEZI_VIDAD_SSID_MAX_SIZE + 1];
  memset(long_ssid, 'w', sizeof long_ssid);
  CHECK_STATUS(zezi_vidad_seal(public_key, long_ssid, sizeof long_ssid, psk, strlen(psk), envelope,
                               sizeof envelope, &length),
               ZEZI_VIDAD_OK);
  struct opened out;
  CHECK_STATUS(open_into(envelope, length, scalar, &out), ZEZI_VIDAD_E_PAYLOAD);
  CHECK(untouched(&out));
  CHECK_STATUS(open_into(NULL, 0, scalar, &out), ZEZI_VIDAD_E_ENVELOPE_SYNTAX);
  CHECK_STATUS(open_into(envelope, length, NULL, &out), ZEZI_VIDAD_E_ARGUMENT);
}

#endif  // ZEZI_VIDAD_DEVICE_ONLY

int main(void) {
  check_version_and_texts();
  check_status_classes();
  check_known_envelope();
  check_open_with();
  check_signed_basics();
  check_device_files();
#ifdef ZEZI_VIDAD_SIGNED_SEQUENCES
  check_signed_sequences();
#endif
#ifndef ZEZI_VIDAD_DEVICE_ONLY
  uint8_t scalar[ZEZI_VIDAD_SCALAR_SIZE];
  uint8_t public_key[ZEZI_VIDAD_PUBLIC_KEY_SIZE];
  check_keys(scalar, public_key);
  check_round_trip(scalar, public_key);
  check_buffer_sizes(scalar, public_key);
  check_refused_inputs(scalar, public_key);
  // The scalar is a secret the library handed over: the caller wipes it.
  OPENSSL_cleanse(scalar, sizeof scalar);
#endif
  if (failures > 0) {
    printf("c interface: %d check(s) failed\n", failures);
    return 1;
  }
#ifdef ZEZI_VIDAD_DEVICE_ONLY
  printf("c interface, device calls only: every check passed (zezi_vidad %s)\n",
         zezi_vidad_version());
#else
  printf("c interface: every check passed (zezi_vidad %s)\n", zezi_vidad_version());
#endif
  return 0;
}
