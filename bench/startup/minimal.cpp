// The yardstick for start-up: one window, one label, built with the same flags as Quorvane.
#include <QApplication>
#include <QLabel>

#include <chrono>
#include <cstdio>

namespace {

class Label final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class draws the label first, so the time taken below includes that drawing, but
        // not the window's later flush to the screen.
        QLabel::paintEvent(event);
        if (!m_reported) {
            m_reported = true;
            // This reading is not the time since launch: a start-up duration needs an earlier
            // reading of the same clock subtracted from it.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::fprintf(stderr, "first frame painted at monotonic ns %lld\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        }
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Label label(QStringLiteral("Hello"));
    label.resize(520, 760);
    label.show();
    return QApplication::exec();
}
