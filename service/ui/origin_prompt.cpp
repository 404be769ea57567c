#include "service/ui/origin_prompt.h"

#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/ui/origin_dialog.h"

namespace service {

void InstallOriginPrompt(std::chrono::milliseconds armingDelay) {
  SetOriginAsker([armingDelay](const std::string& question, std::function<void(OriginAnswer)> answered) {
    QString text = platform::ui::FromGbk(question);
    QString origin = platform::ui::FromGbk(QuestionOrigin(question));
    return platform::ui::OpenDialog(
        kOriginQuestionKind,
        [text, origin, armingDelay] { return std::make_unique<OriginQuestionDialog>(text, origin, armingDelay); },
        [answered](QDialog* dialog, int result) {
          // Only the two buttons decide; Esc, the close box, no display and a cancelled bridge
          // put the question off.
          if (dialog && result == OriginQuestionDialog::kAllowed) return answered(OriginAnswer::Allow);
          if (dialog && result == OriginQuestionDialog::kDenied) return answered(OriginAnswer::Deny);
          answered(OriginAnswer::NotNow);
        });
  });
}

}  // namespace service
