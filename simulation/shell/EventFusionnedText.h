#pragma once
// A screen text that any thread may change. A writer stores the newest line in
// pendingText under textMutex and posts one update item to the viewer queue unless one
// is already waiting (updatePosted); the item, on the viewer thread, shows the newest
// line. However many lines arrive between two frames, one item runs and the frame shows
// the last line.

#include <string>

#include <OpenThreads/Mutex>
#include <osgText/Text>

namespace Utility {

class EventFusionnedText : public osgText::Text
{
public:
    EventFusionnedText() = default;

    // Viewer thread only: shows pendingText and clears updatePosted.
    void applyPendingText();

    OpenThreads::Mutex textMutex;  // guards the two members below, on both sides
    std::string pendingText;       // newest line waiting to be shown
    bool updatePosted = false;     // an update item for this text waits in the viewer queue

protected:
    ~EventFusionnedText() override = default;
};

}  // namespace Utility
