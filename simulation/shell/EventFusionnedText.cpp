/*
 * Shows the newest pending line under textMutex and clears updatePosted in the same locked step,
 * so a later writer posts a new item.
 */
#include "shell/EventFusionnedText.h"

#include <OpenThreads/ScopedLock>

namespace Utility {

void EventFusionnedText::applyPendingText()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(textMutex);
    setText(pendingText);
    updatePosted = false;
}

}  // namespace Utility
