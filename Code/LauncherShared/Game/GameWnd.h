// The game window: an ordinary (not layered) skinned top-level window built from the skin
// section "GAMEWND", with a title band, frame images, title-bar buttons, sizing from its
// edges and corners, dragging, a maximised and a normal state, and the game view placed
// over the skin's "ie" rectangle.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Channel/GameEntry.h"
#include "Skin/Draw/SkinButton.h"
#include "Skin/Model/SkinDocument.h"

class CGameView;
class QPainter;

// The sizing zones, numbered as the system's hit-test codes.
enum GameHitZone : int {
    ZoneNone = 0,
    ZoneLeft = 10,
    ZoneRight = 11,
    ZoneTop = 12,
    ZoneTopLeft = 13,
    ZoneTopRight = 14,
    ZoneBottom = 15,
    ZoneBottomLeft = 16,
    ZoneBottomRight = 17,
};

// The zone of a point of the client rectangle client (right and bottom exclusive, as
// width and height) for the sizing edge width border; corners reach 10 pixels in.
GameHitZone GameHitZoneAt(QPoint point, const QRect& client, int border);
// The cursor shown over a zone.
Qt::CursorShape GameZoneCursor(GameHitZone zone);
// The window edges a zone sizes; none for ZoneNone.
Qt::Edges GameZoneEdges(GameHitZone zone);

// Where the links along the bottom edge go: one row centred in a window W x H, each link
// as wide as its measured text plus 10 pixels. layout is the text's layout rectangle,
// reaching to the window's right edge; hit is where the link takes the pointer.
struct TitleLinkPlace {
    QRectF layout;
    QRect hit;
};
std::vector<TitleLinkPlace> PlaceTitleLinks(const std::vector<double>& textWidths, int W, int H);

// The smallest size the window can be given.
inline constexpr int kGameWndMinWidth = 800;
inline constexpr int kGameWndMinHeight = 600;

class CGameWnd : public QWidget {
    Q_OBJECT

public:
    CGameWnd();
    ~CGameWnd() override;

    // Makes the top-level window (hidden), builds it from its skin, makes the game view
    // and registers the window as the process's game window.
    virtual bool Create();
    // Visible: restores a minimised window, shows, raises and activates it. Not visible:
    // hides it.
    virtual void Show(bool visible);
    virtual void InitSkin();
    // The action of a title-bar button.
    virtual void OnButton(SkinButtonDesc button);
    // Draws a text with the window's 12-pixel font in the skin text format.
    virtual void DrawWindowText(QPainter& painter, const QString& text, std::uint32_t color, const QRectF& layout);

    // Brings the window and its "max" and "restore" buttons in line with Maximised().
    void ApplyMaximised();
    void SetMaximised(bool maximised) { maximised_ = maximised; }
    void SetNormalState(bool normal) { normalState_ = normal; }
    // Makes and places the game view (also used when the window has none yet).
    void CreateGameView();
    // Moves the game view over the "ie" rectangle, stretched as the record says.
    void PlaceGameView();

    CSkinButton* FindButton(const std::u16string& name) const;
    std::optional<SkinRectDesc> FindRect(const std::u16string& name) const;

    CGameView* GameView() const { return view_; }
    bool Maximised() const { return maximised_; }
    bool NormalState() const { return normalState_; }
    bool MinimisedFlag() const { return minimised_; }
    GameHitZone HitZone() const { return hitZone_; }
    const SkinWndDesc& WndDesc() const { return desc_; }
    const std::vector<std::unique_ptr<CSkinButton>>& Buttons() const { return buttons_; }
    const QFont& TextFont() const { return textFont_; }

    // Centres a window of the design size in the primary screen's work area.
    void CentreInWorkArea();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Link {
        TitleLink link;
        QRect hit;
        bool hovered = false;
    };
    // Where the window goes when it is maximised: the work area of its screen.
    QRect WorkArea() const;
    void OnCommand(int id);
    // The window's size changed to one of the states: keeps the flags and buttons in line.
    void OnStateChanged();
    void UpdateHitZone(QPoint point);
    void UpdateLinkHover(QPoint point);
    void DrawLinks(QPainter& painter);
    // Sizing and moving ourselves when the window manager does not do it.
    void TrackPointer(QPoint global);

    QFont textFont_;
    SkinWndDesc desc_;
    std::vector<SkinImageDesc> images_;
    std::vector<SkinRectDesc> rects_;
    std::vector<SkinTextDesc> texts_;
    std::vector<std::unique_ptr<CSkinButton>> buttons_;
    std::vector<Link> links_;
    CGameView* view_ = nullptr;
    int currentWidth_ = 0;
    int currentHeight_ = 0;
    bool minimised_ = false;
    bool normalState_ = true;
    bool maximised_ = false;
    GameHitZone hitZone_ = ZoneNone;
    QRect normalGeometry_;

    // A press that may become a drag (zone 0) or a sizing (zones 10 to 17).
    enum class Track { None, MaybeMove, Move, Size };
    Track track_ = Track::None;
    GameHitZone trackZone_ = ZoneNone;
    QPoint pressGlobal_;
    QRect pressGeometry_;
};

// The process's game window once it has been created; null before.
CGameWnd* TheGameWnd();
// The game windows' own button ids: 10000, 10001, ... whatever the other windows took.
int NextGameButtonId();
