#include "engine/src/labels.h"

#include <unordered_map>

namespace labels {
namespace {

struct Words {
  std::string_view zh, en, es, fr;
};

struct Row {
  std::string_view codes;  // separated by single spaces
  Words words;
};

// clang-format off
const Row ROWS[] = {
    {"IP", {"网络地址", "Network address", "Dirección de red", "Adresse réseau"}},
    {"SSN CN_ID IT_CF TW_ID FR_NIR MO_BIR HK_HKID SG_NRIC PASSPORT PL_PESEL ES_DNI_NIE PL_ID_CARD "
     "PL_PASSPORT SG_PASSPORT DE_STEUER_ID DRIVERS_LICENSE SG_NRIC_KEYWORD",
     {"证件号", "ID number", "Número de identidad", "Numéro d'identité"}},
    {"FAX PHONE CN_MOBILE", {"电话", "Phone number", "Teléfono", "Numéro de téléphone"}},
    {"DOB", {"出生日期", "Date of birth", "Fecha de nacimiento", "Date de naissance"}},
    {"VIN", {"车架号", "Vehicle number", "Bastidor", "Numéro de véhicule"}},
    {"MRN MEDICAL_LICENSE HEALTH_PLAN_NUMBER",
     {"医疗编号", "Medical number", "Número sanitario", "Numéro médical"}},
    {"URL", {"网址", "Web address", "Dirección web", "Adresse web"}},
    {"IBAN PL_NRB SWIFT_BIC CREDIT_CARD MASKED_CARD ACCOUNT_NUMBER",
     {"账号", "Account number", "Número de cuenta", "Numéro de compte"}},
    {"DATE", {"日期", "Date", "Fecha", "Date"}},
    {"ECCN USML_CAT CLASSIFICATION_MARKING",
     {"管制编号", "Control marking", "Marca de control", "Marquage de contrôle"}},
    {"EMAIL", {"电子邮箱", "Email address", "Correo electrónico", "Adresse e-mail"}},
    {"MONEY", {"金额", "Amount", "Importe", "Montant"}},
    {"person", {"人名", "Person", "Persona", "Personne"}},
    {"custom", {"词表指定", "From your list", "De su lista", "De votre liste"}},
    {"PL_KRS PL_NIP SG_UEN TW_UBN CN_USCC PL_REGON CN_USCC_KEYWORD GB_COMPANY_NUMBER",
     {"单位代码", "Company number", "Número de empresa", "Numéro d'entreprise"}},
    {"company organization CN_ORG_SUFFIX PL_ORG_SUFFIX",
     {"机构", "Organisation", "Organización", "Organisation"}},
    {"address location EN_STREET_ADDR PL_POSTAL_CITY PL_STREET_ADDR SG_UNIT_NUMBER CN_RESIDENCE_ADDR",
     {"地址", "Address", "Domicilio", "Adresse"}},
    {"PERCENT", {"比率", "Rate", "Porcentaje", "Taux"}},
    {"LICENSE", {"许可证号", "Licence number", "Número de licencia", "Numéro de licence"}},
    {"CODENAME", {"项目代号", "Code name", "Nombre en clave", "Nom de code"}},
    {"LOCATION", {"地点", "Location", "Lugar", "Lieu"}},
    {"DEVICE_ID", {"设备号", "Device number", "Número de equipo", "Numéro d'appareil"}},
    {"GB_POSTCODE SG_POSTCODE ZIP_LT_3DIG", {"邮编", "Postcode", "Código postal", "Code postal"}},
    {"SECRET_TOKEN", {"密钥", "Secret key", "Clave secreta", "Clé secrète"}},
    {"CN_CASE_NUMBER EN_CASE_NUMBER ES_CASE_NUMBER FR_CASE_NUMBER HK_CASE_NUMBER SG_CASE_NUMBER "
     "TW_CASE_NUMBER",
     {"案号", "Case number", "Número de autos", "Numéro de dossier"}},
    {"REFERENCE_NUMBER", {"编号", "Reference number", "Número de referencia", "Numéro de référence"}},
    {"HEALTH_CONDITION", {"健康信息", "Health information", "Información de salud", "Information de santé"}},
};
// clang-format on

const Words DEFAULT_WORDS = {"其他类别", "other category", "otra categoría", "autre catégorie"};

const std::unordered_map<std::string_view, const Words*>& by_code() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const Words*> m;
    for (const Row& row : ROWS)
      for (std::string_view rest = row.codes; !rest.empty();) {
        const std::size_t space = rest.find(' ');
        m.emplace(rest.substr(0, space), &row.words);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
    return m;
  }();
  return map;
}

}  // namespace

std::string_view label_word(std::string_view code, std::string_view language) {
  const auto it = by_code().find(code);
  const Words& w = it == by_code().end() ? DEFAULT_WORDS : *it->second;
  if (language == "zh") return w.zh;
  if (language == "es") return w.es;
  if (language == "fr") return w.fr;
  return w.en;
}

}  // namespace labels
