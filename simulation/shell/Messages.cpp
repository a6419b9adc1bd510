/*
 * Turns a message into a line on standard output, a corner text in the window, or both. Corner
 * texts and their bands are built on first request by whichever thread asks, and reach the scene
 * as items posted to the viewer queue. Later messages only replace a text's pending line and post
 * an update when none waits. buildMutex covers the building and each text's textMutex its pending
 * line.
 */
#include "shell/Messages.h"

#include <sstream>

#include <OpenThreads/Mutex>
#include <OpenThreads/ScopedLock>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Projection>
#include <osgDB/Registry>
#include <osgText/Font>

#include "scheduler/Simulator.h"
#include "shell/EventFusionnedText.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/WholeText.h"

bool timeStampMessages = false;
bool echoMessages = false;

namespace {

// Where Debian's fonts-freefont-ttf installs "FreeSans.ttf".
const char* const fontDirectory = "/usr/share/fonts/truetype/freefont";

// Built once, never removed; the scene holds the counted references.
Utility::EventFusionnedText* cornerTexts[4] = {nullptr, nullptr, nullptr, nullptr};
// Raw pointers: the band's projection holds the geode through its placement node.
osg::Geode* bandGeodes[2] = {nullptr, nullptr};  // 0: top (corners 0, 1), 1: bottom (2, 3)

// Serialises the check-and-build of the corner texts and their bands.
OpenThreads::Mutex buildMutex;

osg::Group* sceneRootGroup()
{
    if (!viewer) return nullptr;
    return dynamic_cast<osg::Group*>(viewer->getSceneData());
}

// A free function, so that a StaticDispatcher2 item can carry the call to the viewer thread.
void addDrawableToGeode(osg::Geode* geode, osg::Drawable* drawable) { geode->addDrawable(drawable); }

osgText::Font* cornerFont()
{
    // Read once, under the build lock, and kept to the end: released by a static
    // destructor it could outlive the font plug-in, which the registry unloads at exit.
    static osgText::Font* font = nullptr;
    if (!font) {
        osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
        bool known = false;
        for (const std::string& path : paths) known = known || path == fontDirectory;
        if (!known) paths.push_back(fontDirectory);
        osg::ref_ptr<osgText::Font> read = osgText::readRefFontFile("FreeSans.ttf");
        // Without the FreeSans file the library's built-in font serves.
        if (!read) read = osgText::Font::getDefaultFont();
        font = read.get();
        // This extra count is never given back, so the font outlives the local ref_ptr.
        font->ref();
    }
    return font;
}

// A translucent band across the window, in window pixels with the origin at the bottom
// left, posted to join the scene on the viewer thread.
osg::Geode* buildBand(bool top)
{
    const float w = static_cast<float>(windowWidth);
    const float h = static_cast<float>(windowHeight);
    // In a window 600 pixels high the band is 30 high: the top one spans 570 to 600, the bottom
    // one 0 to 30.
    const float bandHeight = cornerBandHeight(h);
    const float bottom = top ? h - bandHeight : 0.0f;
    const float upper = top ? h : bandHeight;

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* overlayState = geode->getOrCreateStateSet();
    overlayState->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    overlayState->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // Bin 11 is drawn after the library's standard transparent bin, 10, so with the depth test off
    // the overlay lies over the scene.
    overlayState->setRenderBinDetails(11, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);

    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    // Slightly behind the texts, which stand at z = 0. The corners run counter-clockwise from the
    // upper left, as the quad's normal towards the eye expects.
    corners->push_back(osg::Vec3(0.0f, upper, -0.1f));
    corners->push_back(osg::Vec3(0.0f, bottom, -0.1f));
    corners->push_back(osg::Vec3(w, bottom, -0.1f));
    corners->push_back(osg::Vec3(w, upper, -0.1f));
    quad->setVertexArray(corners.get());
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0.0f, 0.0f, 1.0f));
    quad->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 0.8f, 0.2f));
    quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::StateSet* quadState = quad->getOrCreateStateSet();
    quadState->setMode(GL_BLEND, osg::StateAttribute::ON);
    quadState->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    geode->addDrawable(quad.get());

    osg::ref_ptr<osg::MatrixTransform> placement = new osg::MatrixTransform;
    // Absolute, so that the camera's movements do not shift the band.
    placement->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    placement->setMatrix(osg::Matrix::identity());
    placement->addChild(geode.get());
    osg::Projection* projection = new osg::Projection(osg::Matrix::ortho2D(0.0, w, 0.0, h));
    projection->addChild(placement.get());

    // Until the item runs, nothing holds a counted reference to the projection.
    viewer->post(new EventQueueViewer::StaticDispatcher1<osg::Projection*>(addToSceneRoot, projection));
    return geode.get();
}

Utility::EventFusionnedText* buildText(int corner)
{
    const float w = static_cast<float>(windowWidth);
    const float h = static_cast<float>(windowHeight);

    Utility::EventFusionnedText* text = new Utility::EventFusionnedText;
    text->setFont(cornerFont());
    // At height 600 the characters are 24 high. A top text hangs from y = 594 and so reaches down
    // to 570, the edge of its band; a bottom one stands on y = 3.
    text->setCharacterSize(h / 25.0f, 1.0f);
    const bool left = corner == 0 || corner == 2;
    const bool top = corner < 2;
    const float x = left ? w / 1000.0f : w - w / 1000.0f;
    const float y = top ? h - h / 100.0f : h / 200.0f;
    text->setPosition(osg::Vec3(x, y, 0.0f));
    using Alignment = osgText::TextBase::AlignmentType;
    // The anchor is the text's own outer corner, so a longer line grows into the window instead of
    // out of it.
    text->setAlignment(top ? (left ? Alignment::LEFT_TOP : Alignment::RIGHT_TOP)
                           : (left ? Alignment::LEFT_BOTTOM : Alignment::RIGHT_BOTTOM));

    // The item posted here shows the first line too: printMessage finds it waiting.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(text->textMutex);
    text->pendingText.clear();
    viewer->post(new EventQueueViewer::Dispatcher<Utility::EventFusionnedText>(
        text, &Utility::EventFusionnedText::applyPendingText));
    // Set under the same lock as the post: an item that takes textMutex cannot clear the flag
    // before it is set.
    text->updatePosted = true;
    return text;
}

}  // namespace

Utility::EventFusionnedText* getCornerText(int corner)
{
    if (batchMode || !viewer) return nullptr;
    if (corner < 0 || corner > 3) return nullptr;

    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(buildMutex);
    if (cornerTexts[corner]) return cornerTexts[corner];

    const int band = corner < 2 ? 0 : 1;
    const bool bandIsNew = bandGeodes[band] == nullptr;
    if (bandIsNew) {
        // Checked before anything is built or recorded, so a call made too early leaves no trace
        // and a later one can still build the band.
        if (!sceneRootGroup()) return nullptr;
        bandGeodes[band] = buildBand(band == 0);
    }

    Utility::EventFusionnedText* text = buildText(corner);
    // If corner 1 is asked for after corner 0, their shared geode may already be drawn, so the
    // second text has to join it through the queue.
    if (bandIsNew)
        bandGeodes[band]->addDrawable(text);  // not in the scene yet: no other thread sees it
    else
        viewer->post(new EventQueueViewer::StaticDispatcher2<osg::Geode*, osg::Drawable*>(
            addDrawableToGeode, bandGeodes[band], text));
    cornerTexts[corner] = text;
    return text;
}

float cornerBandHeight(float windowHeight) { return windowHeight / 25.0f + windowHeight / 100.0f; }

// The corner is looked up first because its absence, also for a number outside 0 to 3, sends the
// line to standard output whatever echo says.
void printMessage(const std::string& text, int corner, bool echo)
{
    Utility::EventFusionnedText* cornerText = getCornerText(corner);

    std::string line = text;
    if (timeStampMessages) {
        std::ostringstream stamped;
        stamped << "t=" << (simulator ? simulator->getTime() : 0.0) << ": " << text;
        line = wholeText(stamped);
    }

    // Printed before textMutex is taken, so slow output never holds up the viewer thread at this
    // text.
    if (!cornerText || echo) printLine(line);

    if (cornerText) {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(cornerText->textMutex);
        cornerText->pendingText = line;
        // With no item waiting, lines a, b and c sent between two frames post one item, for a; b
        // and c only replace pendingText, and the frame shows c. Posting under textMutex cannot
        // deadlock with the queue, because runPending releases queueMutex before it runs an item.
        if (!cornerText->updatePosted && viewer)
            viewer->post(new EventQueueViewer::Dispatcher<Utility::EventFusionnedText>(
                cornerText, &Utility::EventFusionnedText::applyPendingText));
        cornerText->updatePosted = true;
    }
}

void addToSceneRoot(osg::Projection* node)
{
    // The root is looked up when the item runs, so the node joins whatever scene data the viewer
    // has then, not what it had at the post.
    if (osg::Group* root = sceneRootGroup()) root->addChild(node);
}
