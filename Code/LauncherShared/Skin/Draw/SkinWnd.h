// The base of the skinned top-level windows: size, centred position, images, buttons and
// texts all come from one skin section; the whole picture is composed in one pass and
// shown on a frameless, translucent window that is fully transparent (and lets clicks
// through) wherever nothing is drawn. A click on one of its buttons becomes a call of
// OnButtonClicked with the button's description.
#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Skin/Draw/SkinButton.h"
#include "Skin/Model/SkinDocument.h"

// The command ids of skinned buttons: one process-wide counter, never reset.
inline constexpr int kFirstSkinButtonId = 10000;
inline constexpr int kLastSkinButtonId = 19999;
int NextSkinButtonId();   // takes an id
int PeekSkinButtonId();   // the id the next button will get

class CSkinWnd : public QWidget {
    Q_OBJECT

public:
    explicit CSkinWnd(std::u16string section);
    ~CSkinWnd() override;

    // Creates the window (frameless and translucent when it is a top-level window) and
    // builds it from its section.
    virtual bool Create(QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint);
    // Shows (restoring a minimised window) and raises it, or hides it.
    virtual void Show(bool show);
    // Builds the window from its skin section.
    virtual void InitSkin();
    // A click of one of the window's buttons.
    virtual void OnButtonClicked(SkinButtonDesc button) = 0;
    // Draws text in the skin text format with the font of that description.
    virtual void DrawSkinText(QPainter& painter, const QString& text, std::uint32_t color,
                              const SkinFontDesc& font, const QRectF& layout);

    // The first button (creation order) of that name, letter case ignored; or null.
    CSkinButton* FindButton(const std::u16string& name) const;
    // Hides every image record of that name (letter case ignored).
    void HideImage(const std::u16string& name);
    // The first rectangle record of that name (letter case ignored).
    std::optional<SkinRectDesc> FindRect(const std::u16string& name) const;

    // The window's whole picture at its current size, as it is put on screen.
    QImage ComposeLayered();
    // Composes the picture and shows it now.
    void PaintLayered();

    const std::u16string& Section() const { return section_; }
    const SkinWndDesc& WndDesc() const { return desc_; }
    QSize CurrentSize() const { return QSize(currentWidth_, currentHeight_); }
    bool IsMinimisedFlag() const { return minimised_; }
    const std::vector<std::unique_ptr<CSkinButton>>& Buttons() const { return buttons_; }
    const std::vector<SkinImageDesc>& Images() const { return images_; }
    const std::vector<SkinTextDesc>& Texts() const { return texts_; }
    // The region that takes the pointer: where the last picture is not transparent, plus
    // the child widgets that are not skinned buttons (they draw themselves).
    QRegion InputRegion() const { return inputRegion_; }

protected:
    // Draws images, buttons and texts, in that order, into the picture.
    virtual void DrawSkin(QPainter& painter);
    // A command from one of the window's buttons.
    void OnCommand(int id);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    bool centre_ = true;

private:
    void UpdateInputRegion(const QImage& picture);

    int currentWidth_ = 0;
    int currentHeight_ = 0;
    bool minimised_ = false;
    SkinWndDesc desc_;
    std::u16string section_;
    std::vector<SkinImageDesc> images_;
    std::vector<SkinRectDesc> rects_;
    std::vector<SkinTextDesc> texts_;
    std::vector<std::unique_ptr<CSkinButton>> buttons_;
    QRegion inputRegion_;
    bool dragging_ = false;
    QPoint dragOffset_;
};
