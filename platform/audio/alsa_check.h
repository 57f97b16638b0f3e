#pragma once
// Every ALSA call of the backend goes through KV_ALSA: a negative result keeps snd_strerror's
// text and the call site in *error, so that a failure reaches the caller (and a message or log)
// as "snd_pcm_open(...) at alsa_wave.cpp:120: Device or resource busy". No pasted error blocks.
#include <QString>

namespace kv::alsa {

// Returns rc unchanged; when rc < 0 and error is not null, *error describes the failed call.
int Check(int rc, const char* call, const char* file, int line, QString* error);

} // namespace kv::alsa

#define KV_ALSA(error, expr) ::kv::alsa::Check(int(expr), #expr, __FILE__, __LINE__, (error))
