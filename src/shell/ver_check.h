// The version-confirmation dialog: the TA's version next to the image's,
// and the question whether to transfer the program.
#pragma once

#include "forms/controls.h"

namespace tav {

class TVerCheckDlg : public TForm {
 public:
  explicit TVerCheckDlg(UiHost& host);

  TBevel Bevel1;
  TLabel Label1, Label2;
  TPanel Panel2;
  TLabel Lb_ver;
  TImage Image1;
  TPanel Panel3;
  TLabel Lb_upver;
  TLabel Label3;
  TPanel Panel1;
  TImage Image2;
  TLabel Label4, Label5;
  TButton OKBtn, CancelBtn;

  // The focus goes to "いいえ": Enter and Esc both answer No.
  void FormShow();
};

}  // namespace tav
