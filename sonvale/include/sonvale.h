/*
 * sonvale: converts a 16-bit PCM WAV file into an Ogg Opus file, in one synchronous call.
 *
 * The library links libopus 1.5.2 and libopusenc 0.2.1 and also exports their complete
 * public interfaces (opus_*, ope_*), so a host may call those directly through the same
 * handle; their declarations are in <opus.h>, <opus_multistream.h>, <opus_projection.h>,
 * <opus_custom.h> and <opusenc.h> of those versions.
 *
 * Another libopus in the same process (a host's own, say the system's older release):
 *   - This library always uses its own codec: every call among the codec's functions is
 *     bound inside the library (linked -Bsymbolic), so a libopus loaded before it cannot
 *     take over its encoder. opus_get_version_string through this library's handle says
 *     "libopus 1.5.2", and its Ogg files carry "libopus 1.5.2, libopusenc 0.2.1".
 *   - The codec's exports carry version nodes of their own (opus_* in SONVALE_OPUS_1.5.2,
 *     ope_* in SONVALE_OPUSENC_0.2.1; this library's five functions in SONVALE_1.0).
 *   - Loaded with RTLD_LOCAL (dlopen's and koffi's default), nothing else in the process
 *     can reach these copies except through this library's handle.
 *   - Loaded with RTLD_GLOBAL, a host's libopus that is already loaded keeps all of the
 *     host's own calls (the process looks it up first). What this library does take over:
 *     a library loaded after it that needs libopus (libopus.so.0, unversioned) while no
 *     other libopus is loaded yet binds to these 1.5.2 copies, all of them: it gets a
 *     complete, newer libopus of the same interface. A host that wants such a library to
 *     get the system's libopus loads this one with RTLD_LOCAL, or that library first.
 *
 * Threads: every function may be called from any thread. Conversions share no state, so
 * independent conversions may run on different threads at once. Each call blocks its
 * caller until the output file is complete.
 *
 * Strings: every path is a NUL-terminated string owned by the caller and only read during
 * the call. Nothing returned by this library is to be freed by the caller.
 *
 * Output: no function prints anything, on standard output or standard error; errors come
 * back in the codes and in OpusEncodeResult.error_message.
 */
#ifndef SONVALE_H
#define SONVALE_H

/* The release this header belongs to (the library's soname carries the major number). */
#define SONVALE_VERSION_MAJOR 1
#define SONVALE_VERSION_MINOR 0
#define SONVALE_VERSION_PATCH 0
#define SONVALE_VERSION_STRING "1.0.0"

#include <stdint.h>

#if defined(__GNUC__)
#define SONVALE_API __attribute__((visibility("default")))
#else
#define SONVALE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codes returned by the four conversion functions and stored in OpusEncodeResult.error_code. */
#define SONVALE_OK 0
/* The input cannot be opened: "Cannot open input file: <path>"; or a read failed before
 * the end of the file: "Cannot read input file: <path>" (the output is then finished with
 * the samples read so far, and the sizes, time and bitrate are filled in as after -4). */
#define SONVALE_ERROR_INPUT (-1)
/* Fewer than 44 bytes, or (header check only) a wrong magic word: "Invalid WAV header". */
#define SONVALE_ERROR_HEADER (-2)
/* The encoder cannot be created: "Failed to create encoder: <reason>". */
#define SONVALE_ERROR_ENCODER (-3)
/* The encoder refused samples or the file could not be written to the end (a full disk):
 * "Failed to write audio data". The output is finished as far as it goes. */
#define SONVALE_ERROR_WRITE (-4)

/* Encoder settings for one conversion. Owned by the caller; the library only reads it
 * (opus_parse_wav writes sample_rate and channels). */
typedef struct OpusEncodeParams {
  int32_t sample_rate;     /* input sample rate in Hz, from the WAV header */
  int32_t channels;        /* input channel count, from the WAV header (1 or 2 are encodable) */
  int32_t bitrate;         /* requested bitrate in bits per second */
  float frame_size_ms;     /* 2.5, 5, 10, 20, 40 or 60; any other value encodes 20 ms frames */
  int32_t vbr;             /* non-zero: variable bitrate requested explicitly */
  const char* application; /* "voice", "music" or "auto"; borrowed for the call; NULL = "auto" */
} OpusEncodeParams;

/* The report of one conversion. Allocated and owned by the caller; cleared to zero at the
 * start of every encoding and filled in by it. */
typedef struct OpusEncodeResult {
  int32_t success;            /* 1 when error_code is 0, else 0 */
  int32_t error_code;         /* SONVALE_OK or one of the SONVALE_ERROR_* codes */
  uint64_t input_size;        /* input file size in bytes, header included */
  uint64_t output_size;       /* size of the written Ogg Opus file in bytes */
  double encode_time_ms;      /* elapsed monotonic time of the encoding */
  int32_t actual_bitrate;     /* bitrate the encoder reports after encoding, bits per second */
  float compression_ratio;    /* input_size / output_size; 0 when either is 0 */
  char error_message[256];    /* NUL-terminated UTF-8 text of the error; empty on success */
} OpusEncodeResult;

/*
 * Reads and checks the 44-byte header of the WAV file at wav_path ("RIFF", "WAVE", "fmt "
 * at byte 12 and "data" at byte 36). On success stores sample_rate and channels into
 * *params (nothing else; params may be NULL to only check) and returns 0. Otherwise
 * returns SONVALE_ERROR_INPUT or SONVALE_ERROR_HEADER and writes nothing.
 */
SONVALE_API int32_t opus_parse_wav(const char* wav_path, OpusEncodeParams* params);

/*
 * Encodes the samples from byte 44 of wav_path to the end of the file (interleaved signed
 * 16-bit little-endian; a trailing partial frame is dropped) into a new Ogg Opus file at
 * opus_path, with the settings in *params. The header's magic words are not checked here.
 * The output path must not name the input file (refused with SONVALE_ERROR_ENCODER, the
 * input left untouched); sample rates outside 1000..768000 Hz are refused the same way.
 * Fills *result and returns its error_code. params must not be NULL; result may be NULL
 * when the caller needs only the code. An output file left by a failed encoding is not
 * removed.
 */
SONVALE_API int32_t opus_encode_wav(const char* wav_path, const char* opus_path,
                                    const OpusEncodeParams* params, OpusEncodeResult* result);

/*
 * Header check, then encoding with 20 ms frames, variable bitrate and no signal hint.
 * bitrate <= 0 selects 32000 for mono and 64000 otherwise. Returns the error code.
 */
SONVALE_API int32_t opus_convert_simple(const char* wav_path, const char* opus_path,
                                        int32_t bitrate);

/*
 * Header check, then encoding with the given settings (bitrate passed on unchanged;
 * application_type 1 = "voice", 2 = "music", anything else = "auto"). Each non-NULL
 * out-pointer receives the matching field of the encoding's result, whatever its outcome
 * (zeros where that field was not reached); when the header check fails, its code is
 * returned at once and no out-pointer is written. Returns the error code.
 */
SONVALE_API int32_t opus_convert_advanced(const char* wav_path, const char* opus_path,
                                          int32_t bitrate, float frame_size_ms, int32_t vbr,
                                          int32_t application_type, double* encode_time_ms,
                                          uint64_t* output_size, int32_t* actual_bitrate,
                                          float* compression_ratio);

/* "sonvale 1.0.0": a constant string that lives as long as the library; do not free it. */
SONVALE_API const char* opus_unified_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SONVALE_H */
