#include "shell/ver_check.h"

#include "procedure/texts.h"
#include "shell/texts.h"

namespace tav {

TVerCheckDlg::TVerCheckDlg(UiHost& host)
    : TForm("VerCheckDlg", host, 425, 308),
      Bevel1("Bevel1", this, 8, 8, 409, 233),
      Label1("Label1", this, 42, 32, 0, 0),
      Label2("Label2", this, 266, 32, 0, 0),
      Panel2("Panel2", this, 48, 64, 100, 36),
      Lb_ver("Lb_ver", &Panel2, 16, 2, 45, 29),
      Image1("Image1", this, 184, 64, 46, 31),
      Panel3("Panel3", this, 272, 64, 100, 36),
      Lb_upver("Lb_upver", &Panel3, 16, 2, 45, 29),
      Label3("Label3", this, 109, 112, 0, 0),
      Panel1("Panel1", this, 24, 144, 377, 73),
      Image2("Image2", &Panel1, 8, 16, 32, 32),
      Label4("Label4", &Panel1, 56, 16, 0, 0),
      Label5("Label5", &Panel1, 56, 32, 0, 0),
      OKBtn("OKBtn", this, 62, 262, 80, 32),
      CancelBtn("CancelBtn", this, 318, 262, 80, 32) {
  SetCaption(texts::kVersionCaption);
  CenterOnScreen = true;
  DefaultFontName = kFormFont;
  DefaultFontPx = 12;

  Label1.SetCaption(texts::kCurrentVersion);
  Label1.FontPx = 19;
  Label2.SetCaption(texts::kNewVersion);
  Label2.FontPx = 19;
  Panel2.White = Panel2.SingleBorder = true;
  Panel3.White = Panel3.SingleBorder = true;
  for (TLabel* l : {&Lb_ver, &Lb_upver}) {
    l->SetCaption("     ");
    // The size follows the text: the design width is that of the five blanks.
    l->FontPx = 29;
  }
  Image1.Picture = "arrow";
  Label3.SetCaption(texts::kTransferQuestion);
  Label3.FontPx = 19;
  Label3.TextColor = 0x000080;
  Panel1.White = Panel1.SingleBorder = true;
  Image2.Picture = "info";
  Label4.SetCaption(texts::kVersionNotice1);
  Label4.FontPx = 13;
  Label5.SetCaption(texts::kVersionNotice2);
  Label5.FontPx = 13;
  OKBtn.SetCaption(texts::kYes);
  OKBtn.FontPx = 16;
  OKBtn.Default = true;
  OKBtn.Result = ModalResult::Ok;
  CancelBtn.SetCaption(texts::kNo);
  CancelBtn.FontPx = 16;
  CancelBtn.Cancel = true;
  CancelBtn.Result = ModalResult::Cancel;

  TabOrder = {&OKBtn, &CancelBtn};
  OnShow = [this] { FormShow(); };
}

void TVerCheckDlg::FormShow() { SetFocus(&CancelBtn); }

}  // namespace tav
