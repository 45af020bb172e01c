// The marker beep users can play into a recording (offered for download).
import beepUrl from "./Beep_Marker.wav";

export const BEEP_URL: string = beepUrl;
export const BEEP_FILE_NAME = "Beep_Marker.wav";
