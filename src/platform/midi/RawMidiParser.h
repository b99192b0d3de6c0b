#pragma once

// Assembles a raw MIDI byte stream into whole messages, by the stream rules of the MIDI standard:
// - a channel status byte sets the running status, so later data bytes may leave it out;
// - real-time bytes (F8-FF) may come between any two bytes, pass on their own and change nothing;
// - system exclusive (F0 ... F7) and system common messages (F1-F7) end the running status; data bytes after
//   them, until the next channel status byte, belong to no message and are dropped;
// - a status byte breaks off any message not yet complete.
// System exclusive data is skipped. No allocation: the receiving thread runs it.

#include <cstddef>
#include <cstdint>

class RawMidiParser {
public:
    // Calls out(const uint8_t* bytes, size_t length) for each message the byte completes.
    template <typename Emit>
    void push(uint8_t byte, Emit&& out) {
        if (byte >= 0xF8) {
            out(&byte, size_t(1));
            return;
        }
        if (byte & 0x80) {
            startMessage(byte);
            if (m_status != 0 && m_need == 0) {
                out(m_message, size_t(1));
                endMessage();
            }
            return;
        }
        if (m_status == 0)
            return;
        if (m_have == 0)
            m_message[m_have++] = m_status; // running status
        m_message[m_have++] = byte;
        if (m_have == m_need + 1) {
            out(m_message, size_t(m_have));
            endMessage();
        }
    }

    template <typename Emit>
    void push(const uint8_t* bytes, size_t length, Emit&& out) {
        for (size_t k = 0; k < length; ++k)
            push(bytes[k], out);
    }

    // Forgets any message in progress and the running status (a stream opened again).
    void reset();

private:
    void startMessage(uint8_t status);
    void endMessage();

    uint8_t m_message[3] = {0, 0, 0};
    uint8_t m_status = 0; // the status the next data bytes belong to; 0: none
    int m_have = 0;       // bytes of the message so far, status included (0 until its first data byte)
    int m_need = 0;       // data bytes a message of m_status has
};
