#pragma once

// The caption of the control panel's link that builds the diagnostic archive. The panel's catalogue
// shows it and the crash notice of the signer's catalogue tells the user to press it: both take it from
// here, so the notice always names the link the user sees. Literals, so that each catalogue can join
// them into its own texts.
#define ORVEX_GET_INFORMATION_RU "Получить информацию"
#define ORVEX_GET_INFORMATION_EN "Get information"
