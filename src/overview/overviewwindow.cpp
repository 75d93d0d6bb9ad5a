#include "overviewwindow.h"

#include "conference/conferencefile.h"
#include "conference/overview.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace overview {

int run(desktop::Handoff& handoff)
{
    QApplication application(handoff.argc, handoff.argv);
    QString why;
    const std::optional<conference::ConferenceFile> file = conference::readConferenceFile(*handoff.options.overview, &why);
    std::unique_ptr<conference::Overview> model = file ? conference::Overview::start(*file, &why) : nullptr;
    if (!model) {
        std::fprintf(stderr, "kelna: --overview: %s\n", why.toUtf8().constData());
        return 1;
    }
    QWidget window;
    window.setWindowTitle(u"総覧 - ケルナ"_s);
    auto* layout = new QVBoxLayout(&window);
    auto* rooms = new QLabel(&window);
    layout->addWidget(rooms);
    const auto show = [&] {
        QStringList lines;
        for (const conference::RoomView& room : model->rooms())
            lines << room.name + u' ' + room.display();
        rooms->setText(lines.join(u'\n'));
    };
    QObject::connect(model.get(), &conference::Overview::roomChanged, &window, show);
    window.show();
    return application.exec();
}

} // namespace overview
