// The audio hardware and capture engines of the Linux desktop, answered by the PulseAudio
// server (or PipeWire's pulse server) through libpulse. The functions have exactly the
// signatures of platform/core_audio.h and platform/capture.h (declared for every Linux
// mechanism in linux_backend.h); the Linux backend table forwards those services here.
//
// Server: the one named by PULSE_SERVER or the client configuration, never spawned. One
// connection per process, made at first use. Every call that needs the server waits for
// it at most 2 seconds (kServerTimeoutSeconds); with no server, or a server stopped or
// killed during the call, the call fails within that bound:
//   - property calls return kAudioHardwareNotRunningError ('stop');
//   - discoverDevices returns no devices;
//   - an engine's input node reports 0 inputs, and start() returns an EngineError whose
//     description says the server cannot be reached or did not answer in time;
//   - a running engine whose server dies delivers nothing more (its owner's timeout
//     decides); stop() and removeTap() still return at once.
// A server that is dead answers at once (connection refused); one that is alive but
// frozen costs each call the full 2 seconds.
//
// Objects:
//   - the system object (1): 'dev#' lists sinks then sources, each in the server's index
//     order; monitor sources are left out (they still answer, with 'aip2' 1). 'dOut' and
//     'dIn ' are the server's default sink and source; kAudioHardwareUnspecifiedError when
//     the server names none that exists. Both are settable (they set the server's default).
//   - device identifiers: sink with index i is 2 + 2i, source with index i is 3 + 2i, so
//     they are never 0 or 1 and sinks and sources never collide. The server never reuses
//     an index while it runs, so an identifier stays with its device until the server
//     restarts. A device's one stream is its identifier + 0x80000000.
//   - per device: 'lnam' = description; 'lmak' = device.vendor.name (absent otherwise);
//     'tran' by transportOf() below; 'stm#' one stream on the sink's output side or the
//     source's input side (global scope: that stream too); 'slay' one buffer with the
//     channel count on that side, none on the other; 'nsrt' the sample rate; 'volm' the
//     average channel volume with 100% = 1.0, capped at 1.0, on that side or global;
//     'mute' 1/0 on that side or global, settable; 'livn' 1 while the server lists the
//     device (a suspended device is alive: it only sleeps); 'aip2' 1 for monitors, else 0.
//   - unknown object: kAudioHardwareBadObjectError; unknown property or a property the
//     device lacks: kAudioHardwareUnknownPropertyError.
//
// Freshness: reads of the system object make a round trip to the server, so a device
// added or removed before the call is seen; device reads use the state the last system
// read took, refreshed whenever the server reported a change to sinks, sources or server.
//
// Capture:
//   - discoverDevices: sources that are not monitors: name = description, uniqueID = the
//     server's source name, manufacturer = device.vendor.name, modelID =
//     device.product.name (empty when absent). A source whose device.bus is usb,
//     bluetooth, firewire or thunderbolt is External; every other source is a Microphone.
//     Video and Camera find nothing.
//   - makeAudioEngine: an engine recording from the server's default source: 32-bit float
//     samples at the source's rate and channel count, with a small fragment (10 ms) and
//     latency adjusted by the server. Its tap runs on a thread of the engine's own, with
//     each buffer as it comes from the server (at most the tap's bufferSize frames per
//     call).
#pragma once

#include "linux_backend.h"

#include <platform/capture.h>
#include <platform/core_audio.h>

namespace platform::linuxdesk::core_audio {
using namespace platform::core_audio;
}  // namespace platform::linuxdesk::core_audio

namespace platform::linuxdesk::capture {
using namespace platform::capture;
}  // namespace platform::linuxdesk::capture
