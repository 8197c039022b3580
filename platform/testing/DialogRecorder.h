// For tests: answers every message box from a script and keeps what was shown.
// Boxes that find the script empty get the default answer: OK for an OK box,
// defaultYesNo for a Yes/No box. The previous handler comes back on destruction.
#pragma once

#include "platform/Dialogs.h"

#include <deque>
#include <vector>

class DialogRecorder {
public:
    explicit DialogRecorder(Dialogs::Answer defaultYesNo = Dialogs::Answer::Yes)
        : defaultYesNo(defaultYesNo),
          m_previous(Dialogs::setHandler([this](const Dialogs::Box &box) { return answer(box); }))
    {
    }
    ~DialogRecorder() { Dialogs::setHandler(m_previous); }
    DialogRecorder(const DialogRecorder &) = delete;
    DialogRecorder &operator=(const DialogRecorder &) = delete;

    // Answers for the next boxes, in order.
    void script(std::initializer_list<Dialogs::Answer> next)
    {
        answers.insert(answers.end(), next.begin(), next.end());
    }
    const Dialogs::Box &last() const { return boxes.back(); }

    std::vector<Dialogs::Box> boxes;
    std::deque<Dialogs::Answer> answers;
    Dialogs::Answer defaultYesNo;

private:
    Dialogs::Answer answer(const Dialogs::Box &box)
    {
        boxes.push_back(box);
        if (!answers.empty()) {
            const Dialogs::Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return box.buttons == Dialogs::Buttons::YesNo ? defaultYesNo : Dialogs::Answer::Ok;
    }
    Dialogs::Handler m_previous;
};
