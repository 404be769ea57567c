#include "service/ui/origin_prompt.h"

#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/ui/origin_dialog.h"

namespace service {

void InstallOriginPrompt() {
  SetOriginAsker([](const std::string& question) -> std::optional<bool> {
    QString text = QString::fromUtf8(platform::GbkToUtf8(question));
    QString origin = QString::fromUtf8(platform::GbkToUtf8(QuestionOrigin(question)));
    return platform::ui::ExecDialog<bool>(
        kOriginQuestionKind, [text, origin] { return std::make_unique<OriginQuestionDialog>(text, origin); },
        [](QDialog&, int result) { return result == OriginQuestionDialog::kAllowed; });
  });
}

}  // namespace service
