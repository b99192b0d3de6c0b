#include "platform/midi/RawMidiParser.h"

void RawMidiParser::reset() {
    m_status = 0;
    m_have = 0;
    m_need = 0;
}

void RawMidiParser::startMessage(uint8_t status) {
    m_have = 0;
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        m_status = status;
        m_need = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        m_message[m_have++] = status;
        return;
    }
    // System exclusive, its end and the undefined F4 and F5 take no data here; a tune request (F6) is whole.
    m_status = 0;
    m_need = 0;
    switch (status) {
    case 0xF1:
    case 0xF3:
        m_need = 1;
        break;
    case 0xF2:
        m_need = 2;
        break;
    case 0xF6:
        break;
    default:
        return;
    }
    m_status = status;
    m_message[m_have++] = status;
}

void RawMidiParser::endMessage() {
    m_have = 0;
    if (m_status >= 0xF0)
        m_status = 0; // system common messages leave no running status
}
