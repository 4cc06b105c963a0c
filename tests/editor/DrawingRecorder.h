#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

//==============================================================================
/** One drawing call as the component made it, with the fill and font in force. */
struct DrawCall
{
    enum class Kind { fillAll, fillEllipse, drawEllipse, fillRoundedRectangle, fillPath, line, glyphs };

    Kind kind;
    juce::FillType fill;
    juce::Rectangle<float> area;        // ellipse and rounded-rectangle bounds
    float size = 0.0f;                  // corner size or line thickness
    juce::Path path;                    // fillPath, before its transform
    juce::AffineTransform transform;
    juce::Line<float> line;
    juce::Font font { juce::FontOptions() };
    std::vector<juce::Point<float>> glyphPositions;   // baseline origins, transformed
};

//==============================================================================
/**
    A software renderer that also records the high-level calls made on it.

    The calls still render into the image, so a test can check both what was
    asked for and what came out. Calls that the renderer breaks down into
    further calls are recorded once, as made.
*/
class DrawingRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit DrawingRecorder (const juce::Image& target)
        : juce::LowLevelGraphicsSoftwareRenderer (target)
    {
    }

    std::vector<DrawCall> calls;

    std::vector<DrawCall> callsOfKind (DrawCall::Kind kind) const
    {
        std::vector<DrawCall> result;

        for (const auto& call : calls)
            if (call.kind == kind)
                result.push_back (call);

        return result;
    }

    //==============================================================================
    void fillAll() override
    {
        record (DrawCall::Kind::fillAll);
        nested ([this] { LowLevelGraphicsSoftwareRenderer::fillAll(); });
    }

    void fillEllipse (const juce::Rectangle<float>& area) override
    {
        record (DrawCall::Kind::fillEllipse).area = area;
        nested ([&] { LowLevelGraphicsSoftwareRenderer::fillEllipse (area); });
    }

    void drawEllipse (const juce::Rectangle<float>& area, float thickness) override
    {
        auto& call = record (DrawCall::Kind::drawEllipse);
        call.area = area;
        call.size = thickness;
        nested ([&] { LowLevelGraphicsSoftwareRenderer::drawEllipse (area, thickness); });
    }

    void fillRoundedRectangle (const juce::Rectangle<float>& area, float cornerSize) override
    {
        auto& call = record (DrawCall::Kind::fillRoundedRectangle);
        call.area = area;
        call.size = cornerSize;
        nested ([&] { LowLevelGraphicsSoftwareRenderer::fillRoundedRectangle (area, cornerSize); });
    }

    void drawLineWithThickness (const juce::Line<float>& line, float thickness) override
    {
        auto& call = record (DrawCall::Kind::line);
        call.line = line;
        call.size = thickness;
        nested ([&] { LowLevelGraphicsSoftwareRenderer::drawLineWithThickness (line, thickness); });
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        if (depth == 0)
        {
            auto& call = record (DrawCall::Kind::fillPath);
            call.path = path;
            call.transform = transform;
        }

        LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
    }

    void drawGlyphs (juce::Span<const uint16_t> glyphs,
                     juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& transform) override
    {
        auto& call = record (DrawCall::Kind::glyphs);
        call.transform = transform;

        for (const auto& position : positions)
            call.glyphPositions.push_back (position.transformedBy (transform));

        nested ([&] { LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, transform); });
    }

private:
    DrawCall& record (DrawCall::Kind kind)
    {
        calls.push_back ({ kind, stack->fillType });
        calls.back().font = stack->font;
        return calls.back();
    }

    template <typename Function>
    void nested (Function&& drawInBase)
    {
        ++depth;
        drawInBase();
        --depth;
    }

    int depth = 0;
};
