/*
 * Holds the status program's texts as one flat table of seven texts in six languages, plus one
 * title set per language. static_asserts tie both table sizes to kTextCount and kLanguageCount.
 * text maps a number and language to an entry through table_index, while titles indexes kTitles by
 * the language's enum value. Where an escaped byte is followed by a letter that is also a hex
 * digit, the literal is split, because the hex escape would otherwise absorb that letter.
 */
#include "tools/ksstatus/texts.h"

namespace ks::ksstatus {
namespace {

// Row t holds text t in English, German, Dutch, French, Italian, Spanish;
// code page 1252.
constexpr const char* kTexts[] = {
    // 0
    "While loading the Kestral device driver following error occured:",
    "W\xE4hrend des Ladens des Kestral Treibers ist folgender Fehler aufgetreten:",
    "Bij het laden van het Kestral stuurprogramma heeft zich de volgende fout voorgedaan:",
    "Une erreur est survenue lors du chargement du pilote de p\xE9riph\xE9rique Kestral :",
    "Durante il caricamento del driver Kestral si \xE8 verificato il seguente errore:",
    "Al cargar el controlador de dispositivos Kestral, surgi\xF3 el error siguiente:",
    // 1
    "No Kestral device found !!!",
    "Kein Kestral Ger\xE4t gefunden !!!",
    "Geen Kestral apparaat gevonden !!!",
    "Aucun p\xE9riph\xE9rique KESTRAL n'a \xE9t\xE9 d\xE9tect\xE9 !!!",
    "Non \xE8 stato trovato alcun dispositivo Kestral!!!",
    "No se encontr\xF3 ning\xFAn dispositivo Kestral",
    // 2
    "Data communication via parallel port not possible !!!",
    "Daten\xFC" "bertragung \xFC" "ber den Parallelport nicht m\xF6glich!",
    "Datacommunicatie via parallelle poort niet mogelijk!!!",
    "Communication impossible via le port parall\xE8le !!!",
    "La comunicazione dati tramite la porta parallela non \xE8 possibile!!!",
    "Comunicaci\xF3n imposible por el puerto paralelo.",
    // 3
    "No drive found !!!",
    "Kein Laufwerk gefunden !!!",
    "Geen station gevonden!!!",
    "Aucun lecteur n'a \xE9t\xE9 d\xE9tect\xE9 !!!",
    "Non \xE8 stata trovata alcuna unit\xE0!!!",
    "No se encontr\xF3 ninguna unidad.",
    // 4
    "Undefined error !!!",
    "Undefinierter Fehler!",
    "Ongedefinieerde fout!!!",
    "Erreur non d\xE9termin\xE9" "e !!!",
    "Errore non definito!!!",
    "Error indefinido",
    // 5
    "Start Kestral Configuration on the Control Panel to get more information!",
    "Starten Sie die Kestral Konfiguration in der Systemsteuerung f\xFCr weitere Informationen!",
    "Start Kestral Configuratie op het Configuratiescherm voor meer informatie!",
    "Lancez Kestral Configuration dans le Panneau de configuration pour plus d'informations !",
    "Avviare Kestral Configuration dal Pannello di controllo per ottenere ulteriori informazioni!",
    "Ejecute la Configuraci\xF3n Kestral en el Panel de control para obtener m\xE1s informaci\xF3n.",
    // 6
    "Don't show this window next time!",
    "Dieses Window beim n\xE4" "chsten Start nicht mehr zeigen!",
    "Dit venster niet meer tonen!",
    "Ne plus afficher ce message !",
    "Non visualizzare questa finestra la volta successiva!",
    "No mostrar esta ventana la pr\xF3xima vez",
};
// A missing or extra translation would shift later entries to the wrong text or language, so the
// entry count is checked at compile time as kTextCount times kLanguageCount.
static_assert(sizeof kTexts / sizeof kTexts[0] == kTextCount * tools::kLanguageCount);

// Dialog caption, system-menu item, About caption, About version line.
constexpr Titles kTitles[] = {
    {"Kestral Status Message", "About Kestral Status Message ...", "About Kestral Status Message", "Kestral Status Message Version 1.2"},
    {"Kestral Status Meldung", "\xDC" "ber Kestral Status Meldung ...", "\xDC" "ber Kestral Status Meldung", "Kestral Status Meldung Version 1.2"},
    {"Kestral Statusmededeling ", "Kestral Statusmededeling info...", "Kestral Statusmededeling info", "Kestral Statusmededeling Versie 1.2"},
    {"Message d'\xE9tat Kestral", "A propos des messages d'\xE9tat de Kestral ...", "A propos des messages d'\xE9tat de Kestral", "Message d'\xE9tat de Kestral Version 1.2"},
    {"Kestral Status Message", "Informazioni su Kestral Status Message...", "Informazioni su Kestral Status Message", "Kestral Status Message Versione  1.2"},
    {"Mensaje de estado Kestral", "Acerca de Mensaje de estado Kestral ...", "Acerca de Mensaje de estado Kestral", "Mensaje de estado Kestral Versi\xF3n 1.2"},
};
// One Titles row per language; with a row too few, titles would read past the table for the last
// language.
static_assert(sizeof kTitles / sizeof kTitles[0] == tools::kLanguageCount);

}  // namespace

// number must be 0 to 6 and language a valid Language; create_message_dialog keeps the status
// within this range by clamping it at kUndefinedStatus.
const char* text(int number, tools::Language language) { return kTexts[tools::table_index(number, language)]; }

// Indexes by the enum's underlying value, so the rows of kTitles must follow the numeric order of
// Language.
const Titles& titles(tools::Language language) { return kTitles[static_cast<int>(language)]; }

}  // namespace ks::ksstatus
