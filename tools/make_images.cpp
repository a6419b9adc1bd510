// Draws the three images the programs texture their scene with and writes them through
// the OpenSceneGraph reader/writer plug-ins:
//   tree.rgba   128 x 256 RGBA: a trunk under a round crown, transparent around it
//   buisson.tga 128 x 128 RGBA: a low bush of overlapping leaf clumps
//   smoke.rgb    64 x  64 RGBA: a soft white puff, opaque at the centre, whose opacity
//                falls smoothly to 0 at the edge of the disc
// Usage: make_images OUTPUT_DIRECTORY
// The drawing is deterministic, so the files are the same on every build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <osg/Image>
#include <osgDB/WriteFile>

namespace {

osg::ref_ptr<osg::Image> blankImage(int width, int height)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 0);
    return image;
}

// Blends a colour over the pixel at (x, y), y up; coverage in [0, 1].
void paint(osg::Image& image, int x, int y, float r, float g, float b, float coverage)
{
    if (x < 0 || y < 0 || x >= image.s() || y >= image.t() || coverage <= 0.0f) return;
    unsigned char* p = image.data(x, y);
    const float a = std::min(coverage, 1.0f);
    const float keep = 1.0f - a;
    p[0] = static_cast<unsigned char>(p[0] * keep + 255.0f * r * a);
    p[1] = static_cast<unsigned char>(p[1] * keep + 255.0f * g * a);
    p[2] = static_cast<unsigned char>(p[2] * keep + 255.0f * b * a);
    p[3] = static_cast<unsigned char>(std::min(255.0f, p[3] + 255.0f * a));
}

// A filled disc with a soft rim, shaded from lit (upper left) to dark.
void disc(osg::Image& image, float cx, float cy, float radius, float r, float g, float b)
{
    for (int y = static_cast<int>(cy - radius - 1); y <= cy + radius + 1; ++y) {
        for (int x = static_cast<int>(cx - radius - 1); x <= cx + radius + 1; ++x) {
            const float dx = x - cx, dy = y - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float coverage = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
            const float light = 0.75f + 0.25f * std::clamp((-dx + dy) / (radius * 1.4f), -1.0f, 1.0f);
            paint(image, x, y, r * light, g * light, b * light, coverage);
        }
    }
}

osg::ref_ptr<osg::Image> drawTree()
{
    auto image = blankImage(128, 256);
    // Trunk: slightly narrowing towards the crown.
    for (int y = 0; y < 120; ++y) {
        const float half = 9.0f - y * 0.03f;
        for (int x = 0; x < 128; ++x) {
            const float coverage = std::clamp(half - std::fabs(x - 64.0f) + 0.5f, 0.0f, 1.0f);
            const float bark = 0.85f + 0.15f * std::sin(x * 1.7f + y * 0.15f);
            paint(*image, x, y, 0.40f * bark, 0.26f * bark, 0.13f * bark, coverage);
        }
    }
    // Crown: leaf clumps scattered over a round outline.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 90; ++i) {
        const float angle = u(random) * 6.2831853f;
        const float reach = std::sqrt(u(random)) * 44.0f;
        const float cx = 64.0f + reach * std::cos(angle);
        const float cy = 170.0f + reach * std::sin(angle) * 1.1f;
        const float shade = 0.7f + 0.3f * u(random);
        disc(*image, cx, cy, 10.0f + 6.0f * u(random), 0.16f * shade, 0.50f * shade, 0.14f * shade);
    }
    return image;
}

osg::ref_ptr<osg::Image> drawBush()
{
    auto image = blankImage(128, 128);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 70; ++i) {
        const float cx = 16.0f + 96.0f * u(random);
        const float height = 50.0f * std::sin(3.14159f * (cx - 8.0f) / 112.0f);
        const float cy = 12.0f + height * u(random);
        const float shade = 0.6f + 0.4f * u(random);
        disc(*image, cx, cy, 8.0f + 8.0f * u(random), 0.20f * shade, 0.42f * shade, 0.10f * shade);
    }
    return image;
}

// The cloud draws one puff per cell, about 1.1 cells in radius, so a puff's neighbours
// stand at 0.92 of its radius. A raised cosine of the distance d (in radii) from the
// centre, (1 + cos(pi d)) / 2, is 1/2 at half the radius and falls to 0 at the edge
// with a flat tangent: over a row of puffs the opacities add up to about the same
// everywhere (1.03 at a centre, 1.13 half-way), so the puffs merge into one cloud
// instead of showing as separate dots, and no quad's edge shows.
osg::ref_ptr<osg::Image> drawSmoke()
{
    auto image = blankImage(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float dx = (x + 0.5f - 32.0f) / 32.0f, dy = (y + 0.5f - 32.0f) / 32.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float alpha = d >= 1.0f ? 0.0f : 0.5f * (1.0f + std::cos(3.14159265f * d));
            unsigned char* p = image->data(x, y);
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<unsigned char>(255.0f * alpha);
        }
    }
    return image;
}

bool write(const osg::Image& image, const std::string& path)
{
    if (osgDB::writeImageFile(image, path)) return true;
    std::fprintf(stderr, "make_images: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = write(*drawTree(), dir + "/tree.rgba") && write(*drawBush(), dir + "/buisson.tga") &&
                    write(*drawSmoke(), dir + "/smoke.rgb");
    return ok ? 0 : 1;
}
