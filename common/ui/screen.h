// The text screen and the framed windows drawn on it, written straight into video memory
// (row r, column c at byte r * 160 + c * 2), plus the colour roles the application fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ui {

class Control;
class Screen;
class ScrollBar;

// Attribute roles; the application fills them once at start-up. The toolkit's own roles carry
// their initial values here.
struct ColourRoles {
    uint8_t desktop = 0;
    uint8_t dialog = 0;
    uint8_t control = 0;
    uint8_t focus = 0;
    uint8_t menuBar = 0;
    uint8_t menuBarFocus = 0;
    uint8_t hotKey = 0;
    uint8_t disabled = 0;
    uint8_t caption = 0x07;
    uint8_t captionFocus = 0x0F;
    uint8_t fieldSelection = 0x2F;
    uint8_t editor = 0x0F;
};
extern ColourRoles colours;

// Style bits.
enum : uint8_t {
    kStyleShadows = 0x01,      // windows and push buttons cast shadows
    kStyleCursorAfter = 0x02,  // the run loop leaves the hardware cursor on
    kStyleCursorDuring = 0x04, // the run loop keeps the hardware cursor on
};

struct Style {
    uint8_t windowHotColour = 0x70;
    uint8_t disabledColour = 0x01;
    uint8_t bits = kStyleShadows;
    bool selectionMarkers = false; // 0x10 and 0x11 around the chosen entry
};
extern Style style;

// Copies the hot-key and disabled roles into the style record, as done once a set is chosen.
void adoptStyleColours();

// The attribute of a hot-key letter on an entry drawn in `base`: the hot-key colour's foreground
// and blink on the entry's background (the monochrome underline 0x01 is used whole).
uint8_t hotOn(uint8_t base);
// The attribute of a disabled entry drawn on `base`.
uint8_t disabledOn(uint8_t base);

// Text length as shown: "~x" counts as one cell, "~~" as one "~".
int shownLength(std::string_view marked);

class KeyFilter {
public:
    virtual ~KeyFilter() = default;
    // Sees every event read on its screen; returns it, or a replacement.
    virtual uint16_t filter(Screen& screen, uint16_t event) = 0;
};

using IdleHandler = void (*)(Screen&);

class Window;

class Screen {
public:
    Screen();
    virtual ~Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    virtual Screen& write(std::string_view text);
    virtual Screen& writeMarked(std::string_view text);
    virtual Screen& print(std::string_view text);
    virtual Screen& command(char c);
    virtual Screen& commandChain(char c);
    virtual void setColour(uint8_t attribute);
    virtual void moveTo(int column, int row);
    virtual int column() const;
    virtual int row() const;
    virtual int mouseColumn() const;
    virtual int mouseRow() const;
    virtual int left() const;
    virtual int top() const;
    virtual int width() const;
    virtual int height() const;
    virtual uint8_t colour() const;
    virtual void clear();
    virtual void paint(int column, int row, int width, int height, uint8_t attribute);
    virtual void fillRow(int column, int row, int count, uint8_t attribute, uint8_t character);
    virtual void placeCursor(int column, int row);
    virtual void scrollDown(int column, int row, int width, int height);
    virtual void scrollUp(int column, int row, int width, int height);
    virtual void shade(int column, int row, int width, int height);

    // Rectangles of cells, row by row, width * 2 bytes per row; screen coordinates.
    void saveCells(int column, int row, int width, int height, uint8_t* buffer) const;
    void restoreCells(int column, int row, int width, int height, const uint8_t* buffer);

    static void cursorOff();
    static void cursorOn();
    // 43 or 50 rows when the adapter has them; returns the number of rows now.
    int tallMode();

    int rows() const { return rows_; }
    uint8_t textColour() const { return colour_; } // the colour of ordinary text
    uint8_t hotColour() const { return hotColour_; }
    void setHotColour(uint8_t attribute) { hotColour_ = attribute; }
    bool scrolls() const { return scroll_; }
    void setScrolls(bool on) { scroll_ = on; }
    // Stores a mouse reading given in screen cells.
    void setMouseCell(int column, int row) {
        mouseColumn_ = column;
        mouseRow_ = row;
    }

    // The cell at screen coordinates, or nullptr off the screen.
    uint8_t* cell(int column, int row);
    const uint8_t* cell(int column, int row) const;

    // Dialog state (see controls.h).
    Control* focusControl = nullptr;
    Control* lastField = nullptr;
    Control* controls = nullptr; // the control made last; older ones follow through `next`
    Control* menuBar = nullptr;
    ScrollBar* verticalBar = nullptr;
    ScrollBar* horizontalBar = nullptr;
    KeyFilter* keyFilters[2] = {nullptr, nullptr};
    IdleHandler idleHandler = nullptr;
    uint8_t idleInterval = 0;

    // The modal run loop over the controls; returns the result (see dialog.cpp).
    uint16_t run(uint16_t initialId = 0, bool activate = false);
    // Focuses the control holding item `id`, makes the item current and redraws the control.
    void focusItem(uint16_t id);
    void redrawControls();

protected:
    // Screen coordinates of the area writing is confined to.
    struct Area {
        int left, top, right, bottom;
    };
    Screen& writeIn(std::string_view text, bool marked, const Area& area, bool window);
    virtual void scrollArea(const Area& area);

    int column_ = 0, row_ = 0; // screen coordinates
    int mouseColumn_ = 0, mouseRow_ = 0;
    uint8_t colour_ = 0x07;
    uint8_t hotColour_;
    int rows_;
    bool scroll_ = true;
    char align_ = 0;

private:
    uint8_t* memory_;
};

// The topmost window, or nullptr.
Window* topWindow();

class Window : public Screen {
public:
    struct At {
        int x, y;
    };
    struct Centred {};

    // Outer top-left corner at (x, y) of the parent's inner area.
    Window(Screen& parent, At at, int width, int height, uint8_t frameColour, std::string_view title = {});
    Window(Screen& parent, Centred, int width, int height, uint8_t frameColour, std::string_view title = {});
    ~Window() override; // closes: restores what the window covered

    static std::unique_ptr<Window> openAt(Screen& parent, int x, int y, int width, int height,
                                          uint8_t frameColour, std::string_view title = {});
    static std::unique_ptr<Window> openCentred(Screen& parent, int width, int height, uint8_t frameColour,
                                               std::string_view title = {});

    Screen& write(std::string_view text) override;
    Screen& writeMarked(std::string_view text) override;
    Screen& print(std::string_view text) override;
    Screen& command(char c) override;
    Screen& commandChain(char c) override;
    void moveTo(int column, int row) override;
    int column() const override;
    int row() const override;
    int mouseColumn() const override;
    int mouseRow() const override;
    int left() const override;
    int top() const override;
    int width() const override;
    int height() const override;
    uint8_t colour() const override;
    void clear() override;
    void paint(int column, int row, int width, int height, uint8_t attribute) override;
    void fillRow(int column, int row, int count, uint8_t attribute, uint8_t character) override;
    void placeCursor(int column, int row) override;
    void scrollDown(int column, int row, int width, int height) override;
    void scrollUp(int column, int row, int width, int height) override;
    void shade(int column, int row, int width, int height) override;

    Window* below() const { return below_; }
    const std::string& title() const { return title_; }
    bool hasShadow() const { return shadow_; }
    int innerRight() const { return right_; }
    int innerBottom() const { return bottom_; }
    uint8_t frameColour() const { return frameColour_; }

protected:
    void scrollArea(const Area& area) override;

private:
    void open(int column, int row, int width, int height, uint8_t frameColour, std::string_view title);
    Area inner() const { return {left_, top_, right_, bottom_}; }

    Window* below_ = nullptr;
    std::string title_;
    std::unique_ptr<uint8_t[]> saved_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    uint8_t frameColour_ = 0;
    bool shadow_ = false;
};

} // namespace ui
