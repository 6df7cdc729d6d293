// Each parameter dialog keeps its controls in the template's order, row by
// row, however it is laid out on the screen: the focus chain (and so the tab
// order) runs through them as the templates list them.

#include <QWidget>
#include <vector>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

// The controls with an identifier, in the order of the dialog's focus chain.
std::vector<int> FocusChainIds(QWidget* dialog) {
  std::vector<int> ids;
  for (QWidget* w = dialog->nextInFocusChain(); w != dialog; w = w->nextInFocusChain()) {
    bool number = false;
    const int id = w->objectName().toInt(&number);
    if (number) {
      ids.push_back(id);
    }
    if (ids.size() > 1000) {
      break;  // a chain that never closes
    }
  }
  return ids;
}

std::vector<int> GateGridIds() {
  std::vector<int> ids;
  for (int id = 1204; id <= 1211; ++id) {
    ids.push_back(id);
  }
  for (int id = 1220; id <= 1275; ++id) {
    ids.push_back(id);
  }
  return ids;
}

std::vector<int> Join(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const std::vector<int>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

struct OrderCase {
  const char* name;
  int which;
  std::vector<int> ids;  // Read and Close come first, as they always have
};
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class ControlOrderTest : public DialogTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ControlOrderTest, FollowsTheTemplate) {
  Connect();
  EXPECT_EQ(FocusChainIds(&Open(GetParam().which)), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, ControlOrderTest,
    ::testing::Values(
        OrderCase{"Parameters1", 1, {1071, 2,    1060, 1037, 1062, 1038, 1052, 1053, 1048, 1064,
                                     1039, 1066, 1040, 1058, 1059, 1067, 1041, 1013, 1014, 1015,
                                     1076, 1070, 1072, 1085, 1073, 1086, 1074, 1087, 1088, 1089,
                                     1090, 1091, 1092, 1093, 1068, 1069, 1098, 1099, 1100, 1095,
                                     1096, 1081, 1082, 1083, 1084, 1055, 1198, 1199, 1200, 1201,
                                     1202, 1204, 1205, 1206, 1203, 1075}},
        OrderCase{"Parameters2", 2, {1071, 2,    1101, 1102, 1103, 1104, 1106, 1107, 1111, 1112,
                                     1113, 1117, 1118, 1119, 1122, 1123, 1124, 1125, 1126, 1127,
                                     1128, 1129, 1130, 1131, 1132, 1133, 1134, 1135}},
        OrderCase{
            "Parameters3", 3,
            Join({{1071, 2, 1108, 1109, 1110, 1114, 1115, 1116, 1120, 1121},
                  GateGridIds(),
                  {1136, 1137, 1138, 1139, 1140, 1141, 1143, 1145, 1147, 1285, 1151, 1152, 1212,
                   1218, 1219, 1276, 1277, 1278, 1176, 1180, 1213, 1186, 1182, 1187, 1185}})},
        OrderCase{"Parameters4", 4, {1071, 2,    1197, 1195, 1194, 1196, 1193, 1142, 1144, 1206,
                                     1146, 1148, 1155, 1154, 1151, 1152, 1153, 1156, 1157, 1158,
                                     1170, 1169, 1171, 1172, 1173, 1174, 1185, 1186}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::dlgtest
