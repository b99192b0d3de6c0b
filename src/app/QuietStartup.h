#pragma once

// Keeps the terminal free of the audio servers' chatter on a machine without one: the JACK client library would
// try to start a server and print why it could not while the device layer looks for devices.
namespace QuietStartup {
void silenceAudioServers();
} // namespace QuietStartup
