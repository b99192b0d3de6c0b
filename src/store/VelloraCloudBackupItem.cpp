/*
 * Caches the weight on first use; a count above zero bypasses that cache without changing it.
 */
#include "store/VelloraCloudBackupItem.h"

uint64_t VelloraCloudBackupItem::restorationValue() {
    if (m_restorationPlaylistCount != 0)
        return 1;
    if (!m_restorationValueIsSet) {
        m_restorationValue = m_restorationType == 1 ? 10 : 2;
        m_restorationValueIsSet = true;
    }
    return m_restorationValue;
}
